#pragma once
// The model record as bytes, for handing a model from the FBX import helper to the program:
// fixed-width little-endian fields written one by one, every count checked on the way back.

#include <memory>
#include <string>
#include <string_view>

#include "engine/model/objz_model.h"

namespace velmora::engine {

/// A whole message holding a model.
std::string encodeModelRecord(const objzModel &model);

/// A whole message holding why there is no model.
std::string encodeFailureRecord(const std::string &reason);

/// The model of a message. Null with `reason` set when the message says the import failed or
/// when it is not a well-formed message (short, with counts beyond its bytes, trailing bytes).
std::unique_ptr<objzModel> decodeModelRecord(std::string_view bytes, std::string &reason);

} // namespace velmora::engine
