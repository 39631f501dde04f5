#include "driver/job_files.hpp"

#include <optional>
#include <vector>

#include "driver/errors.hpp"
#include "dsk/disk.hpp"
#include "dsk/image_file.hpp"
#include "dsk/name.hpp"

namespace m3snap {

namespace {

// A destination inside an image, waiting in its temporary file.
struct member_write {
    plus3_name name;
    std::string shown; // IMAGE:NAME as given
    std::string temporary;
};

struct image_write {
    image_update update; // this run's turn at the image, until the session ends
    disk_image disk;
    std::vector<member_write> members;
};

struct member_use {
    std::string image;
    plus3_name name;
};

// The files inside images that the running conversion has opened or created.
struct image_session {
    std::vector<member_use> used;
    std::vector<image_write> writes;

    // Ending each update removes its members' temporary files.
    void discard() {
        writes.clear();
        used.clear();
    }
};

image_session& session() {
    static image_session s;
    return s;
}

// True when the file `name` is an image that this conversion reads or writes inside.
bool image_in_use(const std::string& name) {
    for (const member_use& u : session().used)
        if (same_image_file(u.image, name)) return true;
    return false;
}

bool in_use(const std::string& image, const plus3_name& name) {
    for (const member_use& u : session().used)
        if (u.name == name && same_image_file(u.image, image)) return true;
    return false;
}

// The contents of NAME inside IMAGE in a temporary file, read from its start; an empty
// stream when the image or the file is not there.
stream read_member(const image_member& m, const std::optional<plus3_name>& name) {
    if (!name) return stream();
    std::optional<std::vector<std::uint8_t>> bytes = read_image_file(m.image);
    if (!bytes) return stream();
    const disk_image disk(std::move(*bytes), m.image);
    const std::optional<std::vector<std::uint8_t>> contents = disk.read(*name);
    if (!contents) return stream();
    stream s = stream::temporary();
    if (!s || s.write(contents->data(), contents->size()) != contents->size() || !s.seek(0))
        return stream();
    session().used.push_back({m.image, *name});
    return s;
}

// The image to write into: as it is, or a blank disk when there is no such file.
image_write& image_to_write(const job& j, const std::string& image, const std::string& shown) {
    for (image_write& w : session().writes)
        if (same_image_file(w.update.path(), image)) return w;
    std::optional<image_update> update = image_update::open(image);
    if (!update) cannot_create(j.progname, shown);
    const std::optional<std::vector<std::uint8_t>>& bytes = update->bytes();
    disk_image disk = bytes ? disk_image(*bytes, image) : disk_image::blank(image);
    return session().writes.emplace_back(image_write{std::move(*update), std::move(disk), {}});
}

stream create_member(const job& j, const image_member& m, const std::string& shown) {
    hold_messages();
    const plus3_name name = plus3_name_of(m.name, m.image);
    if (in_use(m.image, name)) cannot_create(j.progname, shown);
    image_write& w = image_to_write(j, m.image, shown);
    std::optional<scratch_file> temporary = w.update.create_scratch();
    if (!temporary) cannot_create(j.progname, shown);
    // Listed as soon as it is made, so that a failure from here on removes it.
    w.members.push_back({name, shown, temporary->name});
    session().used.push_back({m.image, name});
    return std::move(temporary->file);
}

void commit_writes() {
    for (image_write& w : session().writes)
        for (const member_write& m : w.members) {
            const std::optional<std::vector<std::uint8_t>> contents = read_image_file(m.temporary);
            if (!contents) wrerr(m.shown);
            w.disk.write(m.name, *contents);
        }
    for (image_write& w : session().writes)
        if (const std::optional<std::string> warning = w.update.commit(w.disk.serialised()))
            warn(*warning);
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
