#include "driver/job_files.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "driver/errors.hpp"
#include "dsk/disk.hpp"
#include "dsk/image_file.hpp"
#include "dsk/name.hpp"

namespace m3snap {

namespace {

// A destination inside an image, waiting in its temporary file.
struct member_write {
    unsigned user;
    plus3_name name;
    std::string shown; // IMAGE:NAME as given
    std::string temporary;
};

struct image_write {
    std::string path;
    disk_image disk;
    std::vector<member_write> members;
};

struct member_use {
    std::string image;
    unsigned user;
    plus3_name name;
};

// The files inside images that the running conversion has opened or created.
struct image_session {
    std::vector<member_use> used;
    std::vector<image_write> writes;

    void discard() {
        for (const image_write& w : writes)
            for (const member_write& m : w.members) {
                std::error_code ec;
                std::filesystem::remove(m.temporary, ec);
            }
        writes.clear();
        used.clear();
    }
};

image_session& session() {
    static image_session s;
    return s;
}

// Two names of one image file, or of one that does not exist yet.
bool same_image(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (a == b || std::filesystem::equivalent(a, b, ec)) return true;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ec);
    if (ec) return false;
    const std::filesystem::path pb = std::filesystem::weakly_canonical(b, ec);
    return !ec && pa == pb;
}

// True when the file `name` is an image that this conversion reads or writes inside.
bool image_in_use(const std::string& name) {
    for (const member_use& u : session().used)
        if (same_image(u.image, name)) return true;
    return false;
}

bool in_use(const std::string& image, unsigned user, const plus3_name& name) {
    for (const member_use& u : session().used)
        if (u.user == user && u.name == name && same_image(u.image, image)) return true;
    return false;
}

// The contents of NAME inside IMAGE in a temporary file, read from its start; an empty
// stream when the image or the file is not there.
stream read_member(const image_member& m, const std::optional<plus3_name>& name) {
    if (!name) return stream();
    std::optional<std::vector<std::uint8_t>> bytes = read_image_file(m.image);
    if (!bytes) return stream();
    const disk_image disk(std::move(*bytes), m.image);
    const std::optional<std::vector<std::uint8_t>> contents = disk.read(m.user, *name);
    if (!contents) return stream();
    stream s = stream::temporary();
    if (!s || s.write(contents->data(), contents->size()) != contents->size() || !s.seek(0))
        return stream();
    session().used.push_back({m.image, m.user, *name});
    return s;
}

// The image to write into: as it is, or a blank disk when there is no such file.
image_write& image_to_write(const job& j, const std::string& image, const std::string& shown) {
    for (image_write& w : session().writes)
        if (same_image(w.path, image)) return w;
    std::optional<std::vector<std::uint8_t>> bytes = read_image_file(image);
    std::error_code ec;
    if (!bytes && (std::filesystem::exists(image, ec) || ec)) cannot_create(j.progname, shown);
    disk_image disk = bytes ? disk_image(std::move(*bytes), image) : disk_image::blank(image);
    return session().writes.emplace_back(image_write{image, std::move(disk), {}});
}

stream create_member(const job& j, const image_member& m, const std::string& shown) {
    hold_messages();
    const plus3_name name = plus3_name_of(m.name, m.image);
    if (in_use(m.image, m.user, name)) cannot_create(j.progname, shown);
    image_write& w = image_to_write(j, m.image, shown);
    std::optional<file_beside> temporary = create_beside(m.image);
    if (!temporary) cannot_create(j.progname, shown);
    // Listed as soon as it is made, so that a failure from here on removes it.
    w.members.push_back({m.user, name, shown, temporary->name});
    session().used.push_back({m.image, m.user, name});
    return std::move(temporary->file);
}

void commit_writes() {
    for (image_write& w : session().writes)
        for (const member_write& m : w.members) {
            const std::optional<std::vector<std::uint8_t>> contents = read_image_file(m.temporary);
            if (!contents) wrerr(m.shown);
            w.disk.write(m.user, m.name, *contents);
        }
    for (const image_write& w : session().writes)
        if (!replace_image_file(w.path, w.disk.serialised())) wrerr(w.path);
}

} // namespace

stream open_source(const job& j, const std::string& name) {
    const std::optional<image_member> m = split_image_name(name);
    stream s =
        m ? read_member(*m, plus3_name_of(m->name, m->image)) : stream::open_read(name.c_str());
    if (!s) cannot_open(j.progname, name);
    return s;
}

stream open_companion(const job&, const std::string& name) {
    const std::optional<image_member> m = split_image_name(name);
    return m ? read_member(*m, to_plus3_name(m->name)) : stream::open_read_at_once(name.c_str());
}

stream create_destination(const job& j, const std::string& name,
                          std::initializer_list<const stream*> keep) {
    if (const std::optional<image_member> m = split_image_name(name))
        return create_member(j, *m, name);
    if (image_in_use(name)) cannot_create(j.progname, name);
    stream s = stream::create(name.c_str(), keep);
    if (!s) cannot_create(j.progname, name);
    return s;
}

void run_conversion(conversion routine, const job& j) {
    try {
        routine(j);
        commit_writes();
    } catch (...) {
        session().discard();
        drop_messages();
        throw;
    }
    session().discard();
    release_messages();
}

} // namespace m3snap
