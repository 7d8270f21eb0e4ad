/*
 * Takes each error's text from files::ErrorText, keeping no wording here.
 */
#include "highlights/error.h"

#include "files/picture_files.h"

namespace highlights {

const char* ErrorMessage(Error error) noexcept { return files::ErrorText(error); }

}  // namespace highlights
