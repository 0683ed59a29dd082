#pragma once
// The model record as bytes, for handing a model from the FBX import helper to the program:
// fixed-width little-endian fields written one by one, every count checked on the way back.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/model/objz_model.h"

namespace velmora::engine {

/// Takes the next piece of a message; false when it could not be passed on.
using RecordSink = std::function<bool(std::string_view piece)>;
/// Gives up to `size` bytes of a message into `buffer`: how many, 0 at its end, below 0 when it
/// could not be read.
using RecordSource = std::function<std::ptrdiff_t(char *buffer, std::size_t size)>;

/// A whole message holding a model, handed to `sink` in pieces; false when the sink failed.
bool writeModelRecord(const objzModel &model, const RecordSink &sink);
/// The same message as bytes.
std::string encodeModelRecord(const objzModel &model);

/// A whole message holding why there is no model.
std::string encodeFailureRecord(const std::string &reason);

/// The model of a message. Null with `reason` set when the message says the import failed or
/// when it is not a well-formed message (short, with counts beyond its bytes, trailing bytes).
std::unique_ptr<objzModel> decodeModelRecord(std::string_view bytes, std::string &reason);
/// The same for a message read from `source` as it comes, into the model without a copy of the
/// whole; a message of more than `limit` bytes is refused as soon as it passes that.
std::unique_ptr<objzModel> readModelRecord(const RecordSource &source, std::size_t limit,
                                           std::string &reason);

} // namespace velmora::engine
