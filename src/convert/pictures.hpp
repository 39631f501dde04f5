// -p: the screen of a snapshot as a PNG, or a contact sheet of many screens.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/pairs.hpp"
#include "convert/result.hpp"
#include "dsk/disk.hpp"
#include "picture/sheet.hpp"

namespace m3snap {

// The screen of any snapshot file m3snap reads: an M3 data file, a .SNA, .Z80 or .SZX
// file. A file that holds no screen (an M3 loader) or a damaged one is a failure.
picture screen_of_file(const source_file& file);

// The screen of the M3 snapshot of `loader` on `disk`; nothing when its data file is not
// there or is not an M3 data file. `shown` names the data file in messages.
std::optional<picture> screen_on_disk(const disk_image& disk, const m3_loader_entry& loader,
                                      const std::string& shown);

// The caption of a loose file's screen: its name without its folder.
std::string caption_of(const std::string& name);

// The PNG of one screen alone, or of a contact sheet of every screen in order.
std::vector<std::uint8_t> picture_file(std::span<const captioned_screen> screens, bool sheet);

} // namespace m3snap
