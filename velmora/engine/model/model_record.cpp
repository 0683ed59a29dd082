// Writing and reading the model record, field by field, every count checked.
#include "engine/model/model_record.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/support/le_bytes.h"

namespace velmora::engine {
namespace {

// Every record starts with these four bytes, before the kind word.
constexpr char kMagic[4] = {'V', 'M', 'R', '1'};
// The kind word after the magic: a model, or a failure carrying only a reason string.
constexpr uint32_t kModel = 0, kFailure = 1;
// Bytes each element takes at least, so that a count can be checked against what is left.
constexpr std::size_t kStringMin = 4, kMaterialMin = 8 * kStringMin + 14 * 4, kMeshMin = 12,
                      kObjectMin = kStringMin + 24, kVertexSize = 40;

// Fields go into a buffer that is handed on in pieces, so a large record is never whole in memory.
class Writer {
public:
    // The magic is already in the buffer, so it goes out with the first piece.
    explicit Writer(RecordSink sink) : sink_(std::move(sink)) { out.assign(kMagic, sizeof kMagic); }
    void u32(uint32_t v) {
        // Little-endian, lowest byte first. For example, 0x01020304 is written as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
        // A piece goes to the sink once the buffer reaches 1 MiB, so a piece may run slightly
        // over.
        if (out.size() >= kPiece) pass();
    }
    // The bit pattern is written, so every float, NaN included, reads back bit for bit.
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void floats(const float *v, int n) {
        for (int i = 0; i < n; ++i)
            f32(v[i]);
    }
    void str(const std::string &s) {
        // A u32 length is written, then the raw bytes.
        u32(static_cast<uint32_t>(s.size()));
        out += s;
        if (out.size() >= kPiece) pass();
    }
    // Hands on what is left; false when the sink failed at any point.
    bool finish() {
        pass();
        return ok_;
    }

private:
    static constexpr std::size_t kPiece = std::size_t{1} << 20;
    void pass() {
        // After the first failed piece, the rest are dropped but writing goes on, and finish
        // returns false.
        if (ok_ && !out.empty()) ok_ = sink_(out);
        out.clear();
    }
    std::string out;
    RecordSink sink_;
    bool ok_ = true;
};

// Fields taken from the source a piece at a time; every count is checked against the bytes the
// record may still hold, so that nothing is reserved beyond the limit.
class Reader {
public:
    // The source is held by reference and must outlive the reader. The limit caps the total bytes
    // taken from it.
    Reader(const RecordSource &source, std::size_t limit) : source_(source), limit_(limit) {}
    bool u32(uint32_t &v) {
        // The source is read only when fewer than four bytes remain in the buffer.
        if (end_ - next_ < 4 && !fill(4)) return false;
        v = readU32LE(next_);
        next_ += 4;
        return true;
    }
    bool i32(int32_t &v) {
        uint32_t u = 0;
        const bool ok = u32(u);
        v = static_cast<int32_t>(u);
        return ok;
    }
    bool f32(float &v) {
        uint32_t u = 0;
        const bool ok = u32(u);
        v = std::bit_cast<float>(u);
        return ok;
    }
    bool floats(float *v, int n) {
        for (int i = 0; i < n; ++i)
            if (!f32(v[i])) return false;
        return true;
    }
    bool str(std::string &s) {
        uint32_t n = 0;
        // The length is checked against what the record may still hold before any bytes are
        // appended.
        if (!u32(n) || n > left()) return false;
        s.clear();
        while (s.size() < n) {
            if (next_ == end_ && !fill(1)) return false;
            const std::size_t take =
                std::min<std::size_t>(n - s.size(), static_cast<std::size_t>(end_ - next_));
            s.append(next_, take);
            next_ += take;
        }
        return true;
    }
    // A count whose elements of at least `minSize` bytes each fit in what the record may still hold.
    bool count(uint32_t &n, std::size_t minSize) { return u32(n) && n <= left() / minSize; }
    bool magic() {
        if (!fill(sizeof kMagic) || std::memcmp(next_, kMagic, sizeof kMagic) != 0) return false;
        next_ += sizeof kMagic;
        return true;
    }
    // True only when the buffer is empty, the source gives nothing more, and no read went past the
    // limit. Trailing bytes make it false.
    bool atEnd() { return next_ == end_ && !fill(1) && !overflow_; }
    bool overflow() const { return overflow_; }

private:
    // Bytes the record may still hold beyond what has been read.
    std::size_t left() const { return limit_ - taken_ + static_cast<std::size_t>(end_ - next_); }
    // At least `want` bytes unread in the buffer; false at the end of the source or beyond the limit.
    bool fill(std::size_t want) {
        const std::size_t have = static_cast<std::size_t>(end_ - next_);
        // Unread bytes move to the front, so the rest of the 64 KiB buffer can be filled.
        std::memmove(buffer_, next_, have);
        next_ = buffer_;
        end_ = buffer_ + have;
        while (static_cast<std::size_t>(end_ - next_) < want) {
            const std::ptrdiff_t n = source_(end_, sizeof buffer_ - static_cast<std::size_t>(end_ - buffer_));
            if (n <= 0) return false;
            // A read that would go past the limit fails as a whole and marks overflow. For
            // example, with a limit of 10, 8 taken and 4 returned, it overflows.
            if (static_cast<std::size_t>(n) > limit_ - taken_) {
                overflow_ = true;
                return false;
            }
            taken_ += static_cast<std::size_t>(n);
            end_ += n;
        }
        return true;
    }
    const RecordSource &source_;
    std::size_t limit_;
    std::size_t taken_ = 0;
    bool overflow_ = false;
    char buffer_[std::size_t{1} << 16];
    char *next_ = buffer_;
    char *end_ = buffer_;
};

// The field order must match the order writeModelRecord writes.
bool readMaterial(Reader &r, ObjzMaterial &m) {
    return r.str(m.name) && r.floats(m.ambient, 3) && r.floats(m.diffuse, 3) && r.floats(m.emission, 3) &&
           r.floats(m.specular, 3) && r.f32(m.specularExponent) && r.f32(m.opacity) &&
           r.str(m.ambientTexture) && r.str(m.bumpTexture) && r.str(m.diffuseTexture) &&
           r.str(m.emissionTexture) && r.str(m.specularTexture) && r.str(m.specularExponentTexture) &&
           r.str(m.opacityTexture);
}

// Elements are added as their bytes arrive: a record cut short costs no more than it held.
template <class T, class ReadOne>
bool readArray(Reader &r, std::size_t minSize, std::vector<T> &out, ReadOne one) {
    uint32_t n = 0;
    // The reserve is bounded, because count has already checked n against the bytes left.
    if (!r.count(n, minSize)) return false;
    out.reserve(n);
    for (uint32_t k = 0; k < n; ++k) {
        // The element is added before its fields are read, so a failure leaves a partial one.
        // readModelRecord then drops the whole model.
        T &e = out.emplace_back();
        if (!one(e)) return false;
    }
    return true;
}

bool readModel(Reader &r, objzModel &m) {
    // Each index takes 4 bytes. The arrays follow in the order writeModelRecord writes them.
    return r.u32(m.flags) && readArray(r, 4, m.indices, [&r](uint32_t &i) { return r.u32(i); }) &&
           readArray(r, kMaterialMin, m.materials,
                     [&r](ObjzMaterial &material) { return readMaterial(r, material); }) &&
           readArray(r, kMeshMin, m.meshes,
                     [&r](ObjzMesh &mesh) {
                         // The material index is read signed, so -1, written as 0xFFFFFFFF, comes
                         // back as -1.
                         return r.i32(mesh.materialIndex) && r.u32(mesh.firstIndex) && r.u32(mesh.indexCount);
                     }) &&
           readArray(r, kObjectMin, m.objects,
                     [&r](ObjzObject &o) {
                         return r.str(o.name) && r.u32(o.firstMesh) && r.u32(o.meshCount) &&
                                r.u32(o.firstIndex) && r.u32(o.indexCount) && r.u32(o.firstVertex) &&
                                r.u32(o.vertexCount);
                     }) &&
           readArray(r, kVertexSize, m.vertices, [&r](MeshVertex &v) {
               return r.floats(v.position, 3) && r.floats(v.normal, 3) && r.floats(v.texcoord, 2) &&
                      r.floats(v.atlasUv, 2);
           });
}

} // namespace

// Layout: magic, kind 0, flags, then indices, materials, meshes, objects and vertices, each array
// after its u32 count.
bool writeModelRecord(const objzModel &m, const RecordSink &sink) {
    Writer w(sink);
    w.u32(kModel);
    w.u32(m.flags);
    w.u32(static_cast<uint32_t>(m.indices.size()));
    for (uint32_t i : m.indices)
        w.u32(i);
    w.u32(static_cast<uint32_t>(m.materials.size()));
    for (const ObjzMaterial &material : m.materials) {
        w.str(material.name);
        w.floats(material.ambient, 3);
        w.floats(material.diffuse, 3);
        w.floats(material.emission, 3);
        w.floats(material.specular, 3);
        w.f32(material.specularExponent);
        w.f32(material.opacity);
        for (const std::string *t :
             {&material.ambientTexture, &material.bumpTexture, &material.diffuseTexture,
              &material.emissionTexture, &material.specularTexture, &material.specularExponentTexture,
              &material.opacityTexture})
            w.str(*t);
    }
    w.u32(static_cast<uint32_t>(m.meshes.size()));
    for (const ObjzMesh &mesh : m.meshes) {
        // The cast turns -1 into 0xFFFFFFFF, which i32 reads back as -1.
        w.u32(static_cast<uint32_t>(mesh.materialIndex));
        w.u32(mesh.firstIndex);
        w.u32(mesh.indexCount);
    }
    w.u32(static_cast<uint32_t>(m.objects.size()));
    for (const ObjzObject &o : m.objects) {
        w.str(o.name);
        for (uint32_t v :
             {o.firstMesh, o.meshCount, o.firstIndex, o.indexCount, o.firstVertex, o.vertexCount})
            w.u32(v);
    }
    w.u32(static_cast<uint32_t>(m.vertices.size()));
    for (const MeshVertex &v : m.vertices) {
        w.floats(v.position, 3);
        w.floats(v.normal, 3);
        w.floats(v.texcoord, 2);
        w.floats(v.atlasUv, 2);
    }
    return w.finish();
}

std::string encodeModelRecord(const objzModel &m) {
    std::string out;
    // This sink never fails, so the result is not checked.
    writeModelRecord(m, [&out](std::string_view piece) {
        out += piece;
        return true;
    });
    return out;
}

// Layout: magic, kind 1, then the reason as a length-prefixed string.
std::string encodeFailureRecord(const std::string &reason) {
    std::string out;
    Writer w([&out](std::string_view piece) {
        out += piece;
        return true;
    });
    w.u32(kFailure);
    w.str(reason);
    w.finish();
    return out;
}

std::unique_ptr<objzModel> readModelRecord(const RecordSource &source, std::size_t limit,
                                           std::string &reason) {
    Reader r(source, limit);
    uint32_t kind = 0;
    std::unique_ptr<objzModel> model;
    // Bytes that do not begin with the magic, or carry an unknown kind, are not a record at all.
    if (!r.magic() || !r.u32(kind) || (kind != kModel && kind != kFailure)) {
        reason = "the FBX importer gave no model record";
    } else if (kind == kFailure) {
        if (!r.str(reason) || !r.atEnd()) reason = "the FBX importer gave a malformed record";
    } else {
        model = std::make_unique<objzModel>();
        // The model is only parsed here. modelFault is not run on it at this point.
        if (!readModel(r, *model) || !r.atEnd()) {
            model.reset();
            reason = "the FBX importer gave a malformed record";
        }
    }
    // Overflow replaces any earlier reason. The limit is given in whole MiB; for example, 1 << 30
    // reads "1024 MiB".
    if (r.overflow()) reason = "the FBX importer gave more than " + std::to_string(limit >> 20) + " MiB";
    return model;
}

std::unique_ptr<objzModel> decodeModelRecord(std::string_view bytes, std::string &reason) {
    // The limit is the byte count, so decoding never overflows. The lambda consumes `bytes`
    // through its reference, removing each part as it copies it out.
    return readModelRecord(
        [&bytes](char *buffer, std::size_t size) {
            const std::size_t n = std::min(size, bytes.size());
            std::memcpy(buffer, bytes.data(), n);
            bytes.remove_prefix(n);
            return static_cast<std::ptrdiff_t>(n);
        },
        bytes.size(), reason);
}

} // namespace velmora::engine
