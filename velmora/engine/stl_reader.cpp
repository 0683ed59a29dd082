/*
 * Reads STL meshes, ASCII or binary, into flat lists of corners, indices, facet normals and solid
 * starts, then turns them into an objzModel. loadStlModel reads the whole file and picks a parser
 * with looksAscii, which trusts an exact binary size over a leading "solid" word. Each parser
 * resets its StlLists and appends three corners and three indices per facet, so index n names
 * corner n. weldStlVertices then merges corners at equal positions and drops collapsed triangles.
 * Finally vertex normals are summed from triangle cross products and one object and mesh is
 * emitted per solid.
 */
#include "engine/stl_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

#include "engine/file_bytes.h"
#include "engine/le_bytes.h"
#include "engine/text_numbers.h"

namespace velmora::engine {
namespace {

// Binary layout: an 80-byte header, a little-endian 32-bit triangle count at offset 80, then one
// 50-byte record per triangle (12 floats plus a 2-byte field).
constexpr std::size_t kBinaryHeader = 84;
constexpr std::size_t kBinaryRecord = 50;

bool hasBinarySize(std::string_view bytes) {
    if (bytes.size() < kBinaryHeader)
        return false;
    // The count is widened to 64 bits so the product cannot wrap; for example, a count of 2 needs
    // exactly 84 + 100 = 184 bytes.
    const uint64_t count = readU32LE(bytes.data() + 80);
    return bytes.size() == kBinaryHeader + kBinaryRecord * count;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void appendCorner(StlLists &lists, float x, float y, float z) {
    // sequence is the corner's place in file order; cornerBefore uses it as the final tiebreak.
    lists.corners.push_back({x, y, z, static_cast<int32_t>(lists.corners.size())});
}

void appendFacetIndices(StlLists &lists) {
    // Runs after a facet's three corners were appended, so they are the last three; for example,
    // with 6 corners it adds 3, 4 and 5.
    const auto n = static_cast<uint32_t>(lists.corners.size());
    lists.indices.insert(lists.indices.end(), {n - 3, n - 2, n - 1});
}

// Strict weak order on positions: by x, y, z with NaN after every number, then by sequence
// so that the result never depends on the sort.
bool cornerBefore(const StlVertex &a, const StlVertex &b) {
    const float ka[3] = {a.x, a.y, a.z};
    const float kb[3] = {b.x, b.y, b.z};
    for (int c = 0; c < 3; ++c) {
        const bool na = std::isnan(ka[c]), nb = std::isnan(kb[c]);
        // Only one side is NaN here: a comes first exactly when b is the NaN.
        if (na != nb)
            return nb;
        if (!na && ka[c] != kb[c])
            return ka[c] < kb[c];
    }
    return a.sequence < b.sequence;
}

bool hasNaN(const StlVertex &v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

bool samePosition(const StlVertex &a, const StlVertex &b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

bool looksAscii(std::string_view bytes) {
    // Many exporters start binary headers with "solid" too; the size settles it.
    if (hasBinarySize(bytes))
        return false;
    std::size_t i = 0;
    while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i])))
        ++i;
    // At most six characters are kept, so a longer word such as "solids" stays distinct from
    // "solid".
    std::string token;
    while (i < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[i])) &&
           token.size() < 6)
        token.push_back(lowerAscii(bytes[i++]));
    return token == "solid";
}

// Keywords are matched case-sensitively here, and other keys such as endloop or endsolid are
// skipped. facetCorners counts the vertex lines since the last "facet" line, and endfacet demands
// exactly three.
bool parseAscii(std::string_view text, StlLists &lists) {
    lists = StlLists{};
    int facetCorners = 0;
    for (std::string_view line : splitLines(text)) {
        const auto tokens = splitTokens(line);
        if (tokens.empty())
            continue;
        const std::string_view key = tokens[0];
        if (key == "vertex") {
            if (tokens.size() < 4)
                return false;
            appendCorner(lists, static_cast<float>(parseLeadingDouble(tokens[1])),
                         static_cast<float>(parseLeadingDouble(tokens[2])),
                         static_cast<float>(parseLeadingDouble(tokens[3])));
            ++facetCorners;
        } else if (key == "facet") {
            if (tokens.size() < 5 || tokens[1] != "normal")
                return false;
            for (int c = 2; c < 5; ++c)
                lists.facetNormals.push_back(static_cast<float>(parseLeadingDouble(tokens[c])));
            facetCorners = 0;
        } else if (key == "outer") {
            if (tokens.size() < 2 || tokens[1] != "loop")
                return false;
        } else if (key == "endfacet") {
            if (facetCorners != 3)
                return false;
            appendFacetIndices(lists);
        } else if (key == "solid") {
            // Each "solid" line records the number of finished facets as the start of a new solid.
            lists.solidStarts.push_back(static_cast<uint32_t>(lists.indices.size() / 3));
        }
    }
    // The closing total makes the list one longer than the number of solids; for example, one
    // solid of 4 facets gives {0, 4}.
    lists.solidStarts.push_back(static_cast<uint32_t>(lists.indices.size() / 3));
    return true;
}

bool parseBinary(std::string_view bytes, StlLists &lists) {
    lists = StlLists{};
    if (bytes.size() < kBinaryHeader)
        return false;
    const uint32_t count = readU32LE(bytes.data() + 80);
    // Dividing instead of multiplying avoids overflow, and bytes after the last record are
    // accepted here.
    if ((bytes.size() - kBinaryHeader) / kBinaryRecord < count)
        return false; // ends before its announced triangle count
    lists.corners.reserve(3 * static_cast<std::size_t>(count));
    lists.indices.reserve(3 * static_cast<std::size_t>(count));
    lists.facetNormals.reserve(3 * static_cast<std::size_t>(count));
    for (uint32_t t = 0; t < count; ++t) {
        // Record t starts at 84 + 50t, with the normal at bytes 0 to 11 and corners at 12, 24 and
        // 36; the trailing 2-byte field is skipped.
        const char *r = bytes.data() + kBinaryHeader + kBinaryRecord * t;
        for (int c = 0; c < 3; ++c)
            lists.facetNormals.push_back(readF32LE(r + 4 * c));
        for (int k = 0; k < 3; ++k) {
            const char *p = r + 12 + 12 * k;
            appendCorner(lists, readF32LE(p), readF32LE(p + 4), readF32LE(p + 8));
        }
        appendFacetIndices(lists);
    }
    // A binary file is a single solid covering every facet.
    lists.solidStarts = {0, count};
    return true;
}

} // namespace

bool isAsciiStl(const std::string &path) {
    std::string bytes;
    return readFileText(path, bytes) && looksAscii(bytes);
}

bool readAsciiStl(const std::string &path, StlLists &lists) {
    std::string text;
    // lists is left empty when the file cannot be read.
    lists = StlLists{};
    return readFileText(path, text) && parseAscii(text, lists);
}

bool readBinaryStl(const std::string &path, StlLists &lists) {
    std::string bytes;
    lists = StlLists{};
    return readFileText(path, bytes) && parseBinary(bytes, lists);
}

// Sorting corner numbers by cornerBefore makes equal positions adjacent, and each run becomes one
// welded position. vertexOf maps every original corner to its welded index. Indices are then
// rewritten in place, and triangles with a repeated welded vertex are dropped. keptFacets lists
// the original facet numbers of survivors in ascending order.
StlWeld weldStlVertices(const std::vector<StlVertex> &corners, std::vector<uint32_t> &indices) {
    StlWeld weld;
    std::vector<uint32_t> order(corners.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return cornerBefore(corners[a], corners[b]); });
    std::vector<uint32_t> vertexOf(corners.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const StlVertex &c = corners[order[i]];
        // Corners at -0 and +0 compare equal and merge, while a corner with a NaN always opens a
        // position of its own.
        const bool opens = i == 0 || hasNaN(c) || !samePosition(c, corners[order[i - 1]]);
        if (opens)
            weld.positions.push_back({c.x, c.y, c.z});
        vertexOf[order[i]] = static_cast<uint32_t>(weld.positions.size() - 1);
    }
    std::size_t kept = 0;
    // A trailing partial triple of indices is ignored.
    for (std::size_t f = 0; f + 2 < indices.size(); f += 3) {
        const uint32_t a = vertexOf[indices[f]], b = vertexOf[indices[f + 1]],
                       c = vertexOf[indices[f + 2]];
        if (a == b || b == c || a == c)
            continue;
        indices[kept++] = a;
        indices[kept++] = b;
        indices[kept++] = c;
        weld.keptFacets.push_back(static_cast<uint32_t>(f / 3));
    }
    indices.resize(kept);
    return weld;
}

std::unique_ptr<objzModel> loadStlModel(const std::string &path, const std::string & /*folder*/) {
    std::string bytes;
    if (!readFileText(path, bytes))
        return nullptr;
    StlLists lists;
    const bool read = looksAscii(bytes) ? parseAscii(bytes, lists) : parseBinary(bytes, lists);
    // The file buffer is released before the mesh is built.
    bytes = std::string();
    if (!read)
        return nullptr;
    const StlWeld weld = weldStlVertices(lists.corners, lists.indices);
    // There is no model when nothing survives, such as an empty file or only degenerate triangles.
    if (weld.keptFacets.empty())
        return nullptr;

    auto model = std::make_unique<objzModel>();
    model->vertices.resize(weld.positions.size());
    for (std::size_t i = 0; i < weld.positions.size(); ++i) {
        MeshVertex &v = model->vertices[i];
        // Resetting gives every other field its default; a vertex whose summed normal is zero
        // keeps the default normal.
        v = MeshVertex{};
        std::copy(weld.positions[i].begin(), weld.positions[i].end(), v.position);
    }
    model->indices = std::move(lists.indices);

    // A welded vertex has no normal of its own in the file: take the area-weighted normal of
    // the triangles around it, which also serves files whose facet normals are zero.
    std::vector<std::array<double, 3>> sum(model->vertices.size(), {0, 0, 0});
    for (std::size_t t = 0; t < model->indices.size(); t += 3) {
        const float *p0 = model->vertices[model->indices[t]].position;
        const float *p1 = model->vertices[model->indices[t + 1]].position;
        const float *p2 = model->vertices[model->indices[t + 2]].position;
        // Edges are taken in double. The cross product's length is twice the triangle's area, so
        // larger triangles weigh more in the sum.
        const double e1[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
        const double e2[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                sum[model->indices[t + k]][c] += n[c];
    }
    for (std::size_t i = 0; i < sum.size(); ++i) {
        const double len = std::sqrt(sum[i][0] * sum[i][0] + sum[i][1] * sum[i][1] +
                                     sum[i][2] * sum[i][2]);
        // A zero or non-finite length leaves the default normal in place.
        if (len > 0 && std::isfinite(len)) {
            for (int c = 0; c < 3; ++c)
                model->vertices[i].normal[c] = static_cast<float>(sum[i][c] / len);
        }
    }

    // One object and mesh per solid, covering that solid's surviving triangles.
    std::size_t k = 0;
    // keptFacets is ascending, so one cursor k walks through all solids. For example, starts {0,
    // 4, 6} with kept facets {0, 2, 4, 5} give index ranges [0, 6) and [6, 12).
    for (std::size_t s = 0; s + 1 < lists.solidStarts.size(); ++s) {
        const std::size_t first = k;
        while (k < weld.keptFacets.size() && weld.keptFacets[k] < lists.solidStarts[s + 1])
            ++k;
        ObjzObject object;
        object.firstMesh = static_cast<uint32_t>(s);
        object.meshCount = 1;
        object.firstIndex = static_cast<uint32_t>(3 * first);
        object.indexCount = static_cast<uint32_t>(3 * (k - first));
        // Vertices are shared, so every object reports the full vertex count.
        object.vertexCount = static_cast<uint32_t>(model->vertices.size());
        model->objects.push_back(object);
        // Each mesh spans the same index range as its object.
        model->meshes.push_back({-1, object.firstIndex, object.indexCount});
    }
    return model;
}

} // namespace velmora::engine
