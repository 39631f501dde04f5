/* The least a -zd run of the same sources must do on the host, with none of m3snap's own
 * work: read each source whole; for each image take a lock file beside it and build the
 * image in memory (filled with 0xE5, the sources copied in); then write every image to a
 * temporary file beside it on eight threads, force them all to the disk on eight threads,
 * rename each over its image, force the folder and drop the locks.
 *
 *   collection_floor IMAGES SOURCE...     (in the folder the images go to)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

enum { image_size = 194816, threads = 8 };

static int images;
static unsigned char **image;
static int *temporary;

static void name_of(char *out, size_t n, const char *what, int k) {
    snprintf(out, n, what, k + 1);
}

static void *write_some(void *arg) {
    for (int k = (int)(long)arg; k < images; k += threads) {
        char name[64];
        name_of(name, sizeof name, ".games-%d.dsk.tmp", k);
        temporary[k] = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (temporary[k] < 0 || write(temporary[k], image[k], image_size) != image_size) exit(1);
        sync_file_range(temporary[k], 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return NULL;
}

static void *force_some(void *arg) {
    for (int k = (int)(long)arg; k < images; k += threads)
        if (fsync(temporary[k]) != 0 || close(temporary[k]) != 0) exit(1);
    return NULL;
}

static void on_threads(void *(*step)(void *)) {
    pthread_t t[threads];
    for (long i = 0; i < threads; ++i)
        pthread_create(&t[i], NULL, step, (void *)i);
    for (int i = 0; i < threads; ++i)
        pthread_join(t[i], NULL);
}

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    images = atoi(argv[1]);
    const int sources = argc - 2;
    image = calloc((size_t)images, sizeof *image);
    temporary = calloc((size_t)images, sizeof *temporary);
    int *lock = calloc((size_t)images, sizeof *lock);
    unsigned char *source = malloc(1 << 20);
    size_t at = 0;
    for (int s = 0, k = -1; s < sources; ++s) {
        const int fd = open(argv[2 + s], O_RDONLY | O_CLOEXEC);
        const ssize_t got = fd < 0 ? -1 : read(fd, source, 1 << 20);
        if (got < 0 || close(fd) != 0) return 1;
        if (k < 0 || at + (size_t)got > image_size) { /* the next image */
            if (++k == images) return 1;
            char name[64];
            name_of(name, sizeof name, ".games-%d.dsk.lock", k);
            lock[k] = open(name, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
            if (lock[k] < 0 || flock(lock[k], LOCK_EX) != 0) return 1;
            image[k] = malloc(image_size);
            memset(image[k], 0xE5, image_size);
            at = 0;
        }
        memcpy(image[k] + at, source, (size_t)got);
        at += (size_t)got;
    }
    on_threads(write_some);
    on_threads(force_some);
    for (int k = 0; k < images; ++k) {
        char from[64], to[64];
        name_of(from, sizeof from, ".games-%d.dsk.tmp", k);
        name_of(to, sizeof to, "games-%d.dsk", k);
        if (rename(from, to) != 0) return 1;
    }
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || fsync(folder) != 0) return 1;
    for (int k = 0; k < images; ++k) {
        char name[64];
        name_of(name, sizeof name, ".games-%d.dsk.lock", k);
        unlink(name);
        close(lock[k]);
    }
    return 0;
}
