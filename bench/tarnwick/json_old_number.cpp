// The printf-based number formatter in place of the library's own: linked into the comparison
// module that the JSON benchmark loads next to the library.
#include "json_reference_number.h"
#include "json/json_number.h"

namespace tarn::json {

std::size_t FormatNumber(double number, char *out) {
    return tarn::test::ReferenceFormatNumber(number, out);
}

} // namespace tarn::json
