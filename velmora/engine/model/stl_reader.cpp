// ASCII and binary STL facets, welded into shared vertices.
#include "engine/model/stl_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

#include "engine/model/model_check.h"
#include "engine/support/file_bytes.h"
#include "engine/support/le_bytes.h"
#include "engine/support/text_numbers.h"

namespace velmora::engine {
namespace {

// A binary file is an 84-byte header, whose last four bytes hold the triangle count, followed by
// 50-byte records. Each record holds the facet normal at bytes 0-11 and three corners at byte 12
// onward; the last two bytes are never read.
constexpr std::size_t kBinaryHeader = 84;
constexpr std::size_t kBinaryRecord = 50;

// A locale-free lowercase for ASCII letters only.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A corner's sequence is its position in the list; the weld sort uses it to break ties.
void appendCorner(StlLists &lists, float x, float y, float z) {
    lists.corners.push_back({x, y, z, static_cast<int32_t>(lists.corners.size())});
}

// Must follow three corner appends. It indexes the last three corners, so it needs at least three.
void appendFacetIndices(StlLists &lists) {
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
        // Example: (1, NaN, 0) against (1, 2, 5) returns false at the second component, which puts
        // the NaN corner after. Two NaNs in one component count as equal and the next component
        // decides.
        if (na != nb) return nb;
        if (!na && ka[c] != kb[c]) return ka[c] < kb[c];
    }
    return a.sequence < b.sequence;
}

// A corner with any NaN opens a vertex of its own when welding.
bool hasNaN(const StlVertex &v) {
    return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z);
}

bool samePosition(const StlVertex &a, const StlVertex &b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Many exporters start binary headers with "solid" too; the size settles it.
bool looksAscii(const RegularFile &file) {
    // Reads up to the first 4096 bytes. A file whose size equals 84 plus 50 times the header count
    // is binary even when it starts with "solid"; a count of 2 and a size of 184 is an example. An
    // empty or unreadable start also counts as binary.
    unsigned char head[4096];
    const long n = file.readAt(0, head, sizeof head);
    if (n <= 0) return false;
    if (n >= static_cast<long>(kBinaryHeader) &&
        file.size() == kBinaryHeader + kBinaryRecord * uint64_t{readU32LE(head + 80)})
        return false;
    long i = 0;
    while (i < n && std::isspace(head[i]))
        ++i;
    std::string token;
    // The token is capped at six characters, so "solidx" stays unequal to "solid".
    while (i < n && !std::isspace(head[i]) && token.size() < 6)
        token.push_back(lowerAscii(static_cast<char>(head[i++])));
    return token == "solid";
}

// A corner coordinate: a malformed number reads as 0 (as atof gives it); one that reads as
// NaN or beyond float's range is refused.
bool readCoordinate(std::string_view token, float &value) {
    const double d = parseLeadingDouble(token);
    value = static_cast<float>(d);
    return std::isfinite(value);
}

// Always returns false so that callers can return it directly; the text is stored only when a
// pointer is given.
bool fail(std::string *reason, std::string text) {
    if (reason) *reason = std::move(text);
    return false;
}

// Keys are matched exactly and in lowercase; "endloop" and "endsolid" are ignored. The corner
// count is reset only by "facet", so three vertices after an "endfacet" with no new "facet" line
// make 6 and fail at the next "endfacet". Facet normals are read without a finiteness check.
bool parseAscii(const RegularFile &file, StlLists &lists, std::string *reason) {
    lists = StlLists{};
    int facetCorners = 0;
    LineReader lines(file, 1 << 20);
    std::string_view line;
    std::vector<std::string_view> tokens;
    auto at = [&] { return "line " + std::to_string(lines.lineNumber()) + ": "; };
    while (lines.next(line)) {
        tokens = splitTokens(line);
        if (tokens.empty()) continue;
        const std::string_view key = tokens[0];
        if (key == "vertex") {
            if (tokens.size() < 4) return fail(reason, at() + "a vertex needs three coordinates");
            float p[3];
            for (int c = 0; c < 3; ++c)
                if (!readCoordinate(tokens[1 + c], p[c]))
                    return fail(reason, at() + "coordinate '" + std::string(tokens[1 + c]) +
                                            "' is not a finite number");
            appendCorner(lists, p[0], p[1], p[2]);
            ++facetCorners;
        } else if (key == "facet") {
            if (tokens.size() < 5 || tokens[1] != "normal")
                return fail(reason, at() + "'facet' without 'normal' and three numbers");
            for (int c = 2; c < 5; ++c)
                lists.facetNormals.push_back(static_cast<float>(parseLeadingDouble(tokens[c])));
            facetCorners = 0;
        } else if (key == "outer") {
            if (tokens.size() < 2 || tokens[1] != "loop")
                return fail(reason, at() + "'outer' without 'loop'");
        } else if (key == "endfacet") {
            if (facetCorners != 3)
                return fail(reason, at() + "a facet has " + std::to_string(facetCorners) + " corners, not 3");
            appendFacetIndices(lists);
        } else if (key == "solid") {
            // A solid without facets starts where the one before it started: one entry for both.
            const auto facets = static_cast<uint32_t>(lists.indices.size() / 3);
            if (lists.solidStarts.empty() || lists.solidStarts.back() != facets)
                lists.solidStarts.push_back(facets);
        }
        // The bound leaves room below INT32_MAX for the int32 corner sequence numbers.
        if (lists.corners.size() > INT32_MAX - 3) return fail(reason, at() + "too many corners");
    }
    if (!lines.error().empty()) return fail(reason, lines.error());
    // Closes the solid list with the total facet count, so solid s covers facets from starts[s] up
    // to starts[s+1]. Example: solids of 4 and 6 facets give {0, 4, 10}. A file with no "solid"
    // line ends up with this single entry.
    lists.solidStarts.push_back(static_cast<uint32_t>(lists.indices.size() / 3));
    return true;
}

// The count is checked against the file size before anything is reserved, and bytes past the
// counted records are allowed. Example: a 1000-byte file holds (1000 - 84) / 50 = 18 records, so a
// count of 20 is refused.
bool parseBinary(const RegularFile &file, StlLists &lists, std::string *reason) {
    lists = StlLists{};
    unsigned char header[kBinaryHeader];
    if (file.readAt(0, header, kBinaryHeader) != static_cast<long>(kBinaryHeader))
        return fail(reason, "shorter than the 84-byte header of a binary STL file");
    const uint32_t count = readU32LE(header + 80);
    if ((file.size() - kBinaryHeader) / kBinaryRecord < count)
        return fail(reason, "the header announces " + std::to_string(count) + " triangles, the file holds " +
                                std::to_string((file.size() - kBinaryHeader) / kBinaryRecord));
    // Keeps 3 * count corners within the int32 sequence numbers.
    if (count > INT32_MAX / 3) return fail(reason, "too many triangles");
    lists.corners.reserve(3 * static_cast<std::size_t>(count));
    lists.indices.reserve(3 * static_cast<std::size_t>(count));
    lists.facetNormals.reserve(3 * static_cast<std::size_t>(count));
    // Reads 4096 records, 204,800 bytes, per call.
    constexpr uint32_t kBatch = 4096;
    std::vector<unsigned char> records(kBinaryRecord * kBatch);
    for (uint32_t first = 0; first < count; first += kBatch) {
        const uint32_t n = std::min(kBatch, count - first);
        const std::size_t bytes = kBinaryRecord * n;
        if (file.readAt(kBinaryHeader + kBinaryRecord * uint64_t{first}, records.data(), bytes) !=
            static_cast<long>(bytes))
            return fail(reason, "cannot read triangle " + std::to_string(first + 1));
        for (uint32_t t = 0; t < n; ++t) {
            const unsigned char *r = records.data() + kBinaryRecord * t;
            for (int c = 0; c < 3; ++c)
                lists.facetNormals.push_back(readF32LE(r + 4 * c));
            for (int k = 0; k < 3; ++k) {
                const unsigned char *p = r + 12 + 12 * k;
                const float x = readF32LE(p), y = readF32LE(p + 4), z = readF32LE(p + 8);
                if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
                    return fail(reason, "triangle " + std::to_string(first + t + 1) + ": corner " +
                                            std::to_string(k + 1) + " is not a finite number");
                appendCorner(lists, x, y, z);
            }
            appendFacetIndices(lists);
        }
    }
    // A binary file is treated as a single solid covering every facet.
    lists.solidStarts = {0, count};
    return true;
}

// `kind` selects the reader: 0 detects the format, a positive value forces ASCII, a negative value
// forces binary.
bool readStl(const std::string &path, StlLists &lists, std::string *reason, int kind) {
    lists = StlLists{};
    RegularFile file;
    std::string why;
    if (!file.open(path, kModelFileLimit, why)) return fail(reason, why);
    const bool ascii = kind == 0 ? looksAscii(file) : kind > 0;
    return ascii ? parseAscii(file, lists, reason) : parseBinary(file, lists, reason);
}

} // namespace

bool isAsciiStl(const std::string &path) {
    RegularFile file;
    std::string reason;
    return file.open(path, kModelFileLimit, reason) && looksAscii(file);
}

bool readAsciiStl(const std::string &path, StlLists &lists, std::string *reason) {
    return readStl(path, lists, reason, 1);
}

bool readBinaryStl(const std::string &path, StlLists &lists, std::string *reason) {
    return readStl(path, lists, reason, -1);
}

// Sorts corner numbers by position and turns each run of equal positions into one vertex, so
// vertices end up numbered in sorted order. It then rewrites `indices` in place, drops facets with
// two equal corners, and records the original number of each kept facet. Example: corners (0,0,0),
// (1,0,0), (0,0,0) map to vertices 0, 1, 0, and that facet is dropped. Because comparison uses ==,
// 0 and -0 weld together.
StlWeld weldStlVertices(const std::vector<StlVertex> &corners, std::vector<uint32_t> &indices) {
    StlWeld weld;
    std::vector<uint32_t> order(corners.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return cornerBefore(corners[a], corners[b]); });
    std::vector<uint32_t> vertexOf(corners.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const StlVertex &c = corners[order[i]];
        const bool opens = i == 0 || hasNaN(c) || !samePosition(c, corners[order[i - 1]]);
        if (opens) weld.positions.push_back({c.x, c.y, c.z});
        vertexOf[order[i]] = static_cast<uint32_t>(weld.positions.size() - 1);
    }
    std::size_t kept = 0;
    // Whole triples only; `kept` never passes `f`, so the in-place writes never overwrite an
    // unread index.
    for (std::size_t f = 0; f + 2 < indices.size(); f += 3) {
        const uint32_t a = vertexOf[indices[f]], b = vertexOf[indices[f + 1]], c = vertexOf[indices[f + 2]];
        if (a == b || b == c || a == c) continue;
        indices[kept++] = a;
        indices[kept++] = b;
        indices[kept++] = c;
        weld.keptFacets.push_back(static_cast<uint32_t>(f / 3));
    }
    indices.resize(kept);
    return weld;
}

std::unique_ptr<objzModel> loadStlModel(const std::string &path, const std::string & /*folder*/,
                                        std::string *reason) {
    StlLists lists;
    if (!readStl(path, lists, reason, 0)) return nullptr;
    const StlWeld weld = weldStlVertices(lists.corners, lists.indices);
    if (weld.keptFacets.empty()) {
        fail(reason, kNoTriangles);
        return nullptr;
    }

    auto model = std::make_unique<objzModel>();
    // Each vertex starts out zeroed, so texture coordinates stay zero and the model's flags stay
    // 0.
    model->vertices.resize(weld.positions.size());
    for (std::size_t i = 0; i < weld.positions.size(); ++i) {
        MeshVertex &v = model->vertices[i];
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
        const double e1[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
        const double e2[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
        // The cross product's length is twice the triangle's area, which weights each vertex sum
        // by area. Example: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1).
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                sum[model->indices[t + k]][c] += n[c];
    }
    for (std::size_t i = 0; i < sum.size(); ++i) {
        const double len = std::sqrt(sum[i][0] * sum[i][0] + sum[i][1] * sum[i][1] + sum[i][2] * sum[i][2]);
        // A sum of zero length, from degenerate or opposing triangles, leaves the normal at zero.
        if (len > 0 && std::isfinite(len)) {
            for (int c = 0; c < 3; ++c)
                model->vertices[i].normal[c] = static_cast<float>(sum[i][c] / len);
        }
    }

    // One object and mesh per solid that kept a triangle, covering that solid's surviving triangles.
    std::size_t k = 0;
    // keptFacets is ascending, so one walk assigns each kept facet to its solid and every object's
    // index range is contiguous. Objects leave firstVertex at 0 and count every vertex, because
    // welding shares vertices across solids.
    for (std::size_t s = 0; s + 1 < lists.solidStarts.size(); ++s) {
        const std::size_t first = k;
        while (k < weld.keptFacets.size() && weld.keptFacets[k] < lists.solidStarts[s + 1])
            ++k;
        if (k == first) continue;
        ObjzObject object;
        object.firstMesh = static_cast<uint32_t>(model->meshes.size());
        object.meshCount = 1;
        object.firstIndex = static_cast<uint32_t>(3 * first);
        object.indexCount = static_cast<uint32_t>(3 * (k - first));
        object.vertexCount = static_cast<uint32_t>(model->vertices.size());
        model->objects.push_back(object);
        model->meshes.push_back({-1, object.firstIndex, object.indexCount});
    }
    // Distinct corners on one line still span nothing.
    if (!anyTriangleHasArea(*model)) {
        fail(reason, kNoTriangles);
        return nullptr;
    }
    return model;
}

} // namespace velmora::engine
