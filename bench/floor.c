/* The floor of the whole-process comparison: copies one file to another through read and
 * write of the whole file at once, with nothing else; linked statically as m3snap is. */
#include <fcntl.h>
#include <unistd.h>

enum { most = 1 << 22 };
static char buffer[most];

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0) return 1;
    const ssize_t got = read(in, buffer, most);
    if (got < 0 || close(in) != 0) return 1;
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return 1;
    if (write(out, buffer, (size_t)got) != got) return 1;
    return close(out) == 0 ? 0 : 1;
}
