#include "driver/job_files.hpp"

#include "driver/errors.hpp"

namespace m3snap {

stream open_source(const job& j, const std::string& name) {
    stream s = stream::open_read(name.c_str());
    if (!s) cannot_open(j.progname, name);
    return s;
}

stream create_destination(const job& j, const std::string& name,
                          std::initializer_list<const stream*> keep) {
    stream s = stream::create(name.c_str(), keep);
    if (!s) cannot_create(j.progname, name);
    return s;
}

} // namespace m3snap
