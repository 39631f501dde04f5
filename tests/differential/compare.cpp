// Runs every case of CASES with two builds of m3snap and compares what they do:
//   m3snap_compare CASES RUNS REF_BIN NEW_BIN JOBS
// A case is a folder holding the input files under in/ and the shell command `cmd`. For
// each build the inputs are copied into a fresh folder RUNS/CASE/BUILD/dir, where `cmd`
// runs under bash with BUILD_BIN first on the PATH (so both programs are called m3snap),
// standard input /dev/null, standard output and error in RUNS/CASE/BUILD/stdout and
// stderr. The exit status, both outputs and every file left in the folder (name, type,
// mode bits, link count, bytes or link target) must be the same. A case that agrees is
// removed; one that differs keeps both runs, each with `status` and a `files` listing, so
// that `diff -r RUNS/CASE/ref RUNS/CASE/new` shows what differs. Prints the count of cases
// and of differences, lists the differing cases in RUNS/differences, and exits with 1 when
// there is any.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A run that takes longer than this much processor time is stopped.
constexpr rlim_t cpu_seconds = 20;

struct entry {
    std::string path; // relative to the run's folder
    char type;        // f regular file, d folder, l symbolic link, o other
    unsigned mode;    // permission bits
    unsigned long links;
    std::string contents; // a file's bytes or a link's target

    bool operator==(const entry&) const = default;
};

struct outcome {
    int status;
    std::string out;
    std::string err;
    std::vector<entry> files;

    bool operator==(const outcome&) const = default;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spill(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

char type_of(mode_t m) {
    if (S_ISREG(m)) return 'f';
    if (S_ISDIR(m)) return 'd';
    if (S_ISLNK(m)) return 'l';
    return 'o';
}

std::vector<entry> files_in(const fs::path& dir) {
    std::vector<entry> files;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0) continue;
        entry e{it->path().lexically_relative(dir).string(),
                type_of(st.st_mode),
                static_cast<unsigned>(st.st_mode & 07777),
                st.st_nlink,
                {}};
        if (e.type == 'f') e.contents = slurp(it->path());
        if (e.type == 'l') e.contents = fs::read_symlink(it->path()).string();
        files.push_back(std::move(e));
    }
    std::sort(files.begin(), files.end(),
              [](const entry& a, const entry& b) { return a.path < b.path; });
    return files;
}

std::string listing(const std::vector<entry>& files) {
    std::string s;
    for (const entry& e : files) {
        char head[64];
        std::snprintf(head, sizeof head, "%c %04o %lu %zu ", e.type, e.mode, e.links,
                      e.type == 'f' ? e.contents.size() : 0);
        s += head + e.path + (e.type == 'l' ? " -> " + e.contents : "") + "\n";
    }
    return s;
}

void redirect(const fs::path& p, int fd, int flags) {
    const int f = open(p.c_str(), flags, 0644);
    if (f < 0 || dup2(f, fd) < 0) _exit(126);
    close(f);
}

// Runs the case's command in `run`/dir with the program of `bin` and returns what it did.
outcome run(const fs::path& case_dir, const fs::path& run_dir, const fs::path& bin) {
    const fs::path dir = run_dir / "dir";
    fs::create_directories(dir);
    fs::copy(case_dir / "in", dir, fs::copy_options::recursive);
    const char* inherited = std::getenv("PATH");
    const std::string path = bin.string() + ":" + (inherited ? inherited : "/usr/bin:/bin");
    const std::string cmd = (case_dir / "cmd").string();
    const pid_t pid = fork();
    if (pid < 0) std::exit(2);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        redirect("/dev/null", 0, O_RDONLY);
        redirect(run_dir / "stdout", 1, O_WRONLY | O_CREAT | O_TRUNC);
        redirect(run_dir / "stderr", 2, O_WRONLY | O_CREAT | O_TRUNC);
        for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT})
            std::signal(sig, SIG_DFL);
        const rlimit cpu{cpu_seconds, cpu_seconds};
        setrlimit(RLIMIT_CPU, &cpu);
        setenv("PATH", path.c_str(), 1);
        execl("/bin/bash", "bash", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            slurp(run_dir / "stdout"), slurp(run_dir / "stderr"), files_in(dir)};
}

// Removes a run, folders made read-only by its case included.
void remove_run(const fs::path& p) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(p, ec);
         it != fs::recursive_directory_iterator(); ++it)
        if (it->is_directory() && !it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(p, ec);
}

// Compares one case; true when both builds did the same.
bool agree(const fs::path& case_dir, const fs::path& runs, const fs::path& ref_bin,
           const fs::path& new_bin) {
    const fs::path runs_of_case = runs / case_dir.filename();
    const outcome ref = run(case_dir, runs_of_case / "ref", ref_bin);
    const outcome now = run(case_dir, runs_of_case / "new", new_bin);
    if (ref == now) {
        remove_run(runs_of_case);
        return true;
    }
    for (const auto& [side, o] : {std::pair{"ref", &ref}, std::pair{"new", &now}}) {
        spill(runs_of_case / side / "status", std::to_string(o->status) + "\n");
        spill(runs_of_case / side / "files", listing(o->files));
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s CASES RUNS REF_BIN NEW_BIN JOBS\n", argv[0]);
        return 2;
    }
    const fs::path cases = fs::absolute(argv[1]);
    const fs::path runs = fs::absolute(argv[2]);
    const fs::path ref_bin = fs::absolute(argv[3]);
    const fs::path new_bin = fs::absolute(argv[4]);
    const std::size_t jobs = std::max(1, std::atoi(argv[5]));

    std::vector<fs::path> all;
    for (const auto& e : fs::directory_iterator(cases))
        all.push_back(e.path());
    std::sort(all.begin(), all.end());
    fs::create_directories(runs);

    // Worker k takes every jobs-th case from the k-th and lists those that differ.
    std::vector<pid_t> workers;
    for (std::size_t k = 0; k < jobs; ++k) {
        const pid_t pid = fork();
        if (pid < 0) return 2;
        if (pid == 0) {
            std::ofstream differing(runs / ("worker-" + std::to_string(k)));
            for (std::size_t i = k; i < all.size(); i += jobs)
                if (!agree(all[i], runs, ref_bin, new_bin))
                    differing << all[i].filename().string() << "\n" << std::flush;
            _exit(0);
        }
        workers.push_back(pid);
    }
    bool complete = true;
    for (pid_t pid : workers) {
        int status = 0;
        waitpid(pid, &status, 0);
        complete = complete && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::vector<std::string> differing;
    for (std::size_t k = 0; k < jobs; ++k) {
        const fs::path list = runs / ("worker-" + std::to_string(k));
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);)
            differing.push_back(line);
        in.close();
        fs::remove(list);
    }
    std::sort(differing.begin(), differing.end());
    std::ofstream out(runs / "differences");
    for (const std::string& d : differing)
        out << d << "\n";
    std::printf("%zu cases, %zu differences\n", all.size(), differing.size());
    if (!complete) std::fprintf(stderr, "a worker of the comparison failed\n");
    return complete && differing.empty() ? 0 : 1;
}
