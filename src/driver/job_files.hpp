// The one road by which every conversion opens its source and creates its destinations.
// A name IMAGE:NAME (dsk/name.hpp) is the file NAME inside the +3 disk image IMAGE: a
// source there is read into a temporary file; a destination there is written to a
// temporary file beside the image, and every such file goes into its image at the end of
// a successful conversion, one atomic replacement per image. A failed conversion leaves
// every image as it was.
#pragma once

#include <initializer_list>
#include <string>

#include "driver/cli.hpp"
#include "driver/file.hpp"
#include "driver/job.hpp"

namespace m3snap {

// Opens the file `name` for reading; "Cannot open" when that fails.
stream open_source(const job& j, const std::string& name);

// Opens the file `name` for reading when it is there, as a file needed only for its
// identity or an optional part is; an empty stream when it is not.
stream open_companion(const job& j, const std::string& name);

// Creates or truncates the file `name` for writing; "Cannot create" when that fails, and,
// before it is touched, when it is the same file as one of the open streams in `keep`. A
// file inside an image is refused the same way when this conversion has already opened
// or created it, and so is an image this conversion reads or writes inside.
stream create_destination(const job& j, const std::string& name,
                          std::initializer_list<const stream*> keep);

// Runs `routine` on `j`, then stores what it wrote inside disk images into them; when
// either fails, removes what it wrote there and passes the failure on.
void run_conversion(conversion routine, const job& j);

} // namespace m3snap
