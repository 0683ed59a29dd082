// The MTL keywords the model record keeps, read from a material library.
#include "engine/model/mtl_reader.h"

#include "engine/support/file_bytes.h"
#include "engine/support/text_numbers.h"

namespace velmora::engine {
namespace {

// Strips spaces and tabs from the front, and spaces, tabs and carriage returns from the back, so a
// CRLF line ending never reaches a key or a texture name; other whitespace is left in place.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// "Kd r [g b]": a lone value stands for all three components.
void readColour(const std::vector<std::string_view> &tokens, float (&colour)[3]) {
    // A colour keyword with no value leaves the material's colour at whatever it already holds.
    if (tokens.size() < 2) return;
    const float r = static_cast<float>(parseLeadingDouble(tokens[1]));
    colour[0] = r;
    // Example: "Kd 0.2 0.4" gives 0.2, 0.4, 0.4, because a missing blue falls back to the first
    // value and not to green.
    colour[1] = tokens.size() > 2 ? static_cast<float>(parseLeadingDouble(tokens[2])) : r;
    colour[2] = tokens.size() > 3 ? static_cast<float>(parseLeadingDouble(tokens[3])) : r;
}

} // namespace

// Keys are matched case-sensitively and anything unknown is skipped. A key that repeats inside one
// material overwrites the earlier value. A texture entry takes the whole trimmed rest of the line,
// so any options and spaces before the file name stay in the name.
void parseMtlText(std::string_view text, std::vector<ObjzMaterial> &materials) {
    ObjzMaterial *current = nullptr;
    forEachLine(text, [&](std::string_view line) {
        line = trim(line);
        if (line.empty() || line.front() == '#') return;
        const auto tokens = splitTokens(line);
        const std::string_view key = tokens[0];
        const std::string rest(trim(line.substr(key.size())));
        if (key == "newmtl") {
            // A repeated "newmtl" name appends a second material instead of reusing the first.
            // `current` is taken from back() only after the append, and it is replaced at every
            // append, so it never points into storage the vector has since moved.
            materials.emplace_back();
            current = &materials.back();
            current->name = rest;
            return;
        }
        // Property lines before the first "newmtl" belong to no material and are dropped.
        if (!current) return;
        if (key == "Ka")
            readColour(tokens, current->ambient);
        else if (key == "Kd")
            readColour(tokens, current->diffuse);
        else if (key == "Ke")
            readColour(tokens, current->emission);
        else if (key == "Ks")
            readColour(tokens, current->specular);
        else if (key == "Ns" && tokens.size() > 1)
            current->specularExponent = static_cast<float>(parseLeadingDouble(tokens[1]));
        else if (key == "d" && tokens.size() > 1)
            current->opacity = static_cast<float>(parseLeadingDouble(tokens[1]));
        else if (key == "map_Ka")
            current->ambientTexture = rest;
        else if (key == "bump" || key == "map_Bump")
            current->bumpTexture = rest;
        else if (key == "map_Kd")
            current->diffuseTexture = rest;
        else if (key == "map_Ke")
            current->emissionTexture = rest;
        else if (key == "map_Ks")
            current->specularTexture = rest;
        else if (key == "map_Ns")
            current->specularExponentTexture = rest;
        else if (key == "map_d")
            current->opacityTexture = rest;
    });
}

// The whole file is read under kMaterialFileLimit before any parsing. A read failure therefore
// appends nothing, and `reason` is written only when a pointer is given.
bool readMtlFile(const std::string &path, std::vector<ObjzMaterial> &materials, std::string *reason) {
    std::string text, why;
    if (!readRegularFile(path, kMaterialFileLimit, text, why)) {
        if (reason) *reason = why;
        return false;
    }
    parseMtlText(text, materials);
    return true;
}

} // namespace velmora::engine
