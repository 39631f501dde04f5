// A contact sheet: many screens in one picture, each at full size with its caption below
// it in the program's own font, on grey.
#pragma once

#include <span>
#include <string>

#include "picture/picture.hpp"

namespace m3snap {

struct captioned_screen {
    std::string caption;
    picture screen; // 256 x 192, as screen_of draws it
};

// The screens row by row, four to a row (all in one row when there are fewer), with a margin
// around each. A caption is cut after the last character that fits under its screen; any
// character outside printable ASCII shows as '?'.
picture contact_sheet(std::span<const captioned_screen> screens);

} // namespace m3snap
