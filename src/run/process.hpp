// What the program sets up before it opens any file.
#pragma once

namespace m3snap {

// Opens each of the standard descriptors 0, 1 and 2 that is closed on the null device, so
// that no file the program opens can take its place and receive its messages; and makes a
// write that goes past a file-size limit or into a pipe that no one reads fail, as any
// other failed write does, instead of ending the program by a signal.
void prepare_process();

// For a run over many files, which frees and takes again memory of the same sizes for each
// file: the C library keeps what is freed for the next file, instead of giving it back to
// the system and having it faulted in again, page by page.
void keep_freed_memory();

} // namespace m3snap
