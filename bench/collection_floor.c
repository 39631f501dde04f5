/* The least a -zd run of the same sources must do on the host, with none of m3snap's own
 * work, whatever the sources are: for each image, on eight threads, take a lock file
 * beside it, read its share of the sources whole and build it in memory (filled with 0xE5,
 * the sources copied in as far as they fit), write it to a temporary file beside it, force
 * that to the disk, rename it over the image and drop the lock; last, force the folder.
 * The sources are shared out over the images in order, as evenly as they go. At most one
 * image a thread is in memory, and one source at a time.
 *
 *   collection_floor [-o OUT] IMAGES SOURCE...      sources named one by one
 *   collection_floor [-o OUT] IMAGES @LIST          a file naming one source a line
 *   collection_floor [-o OUT] IMAGES FOLDER         every file in a folder
 *
 * The images go into the folder OUT, by default the current one. Named one by one from the
 * sources' folder, the sources come as a -zd run's do, through the same command line.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

enum { image_size = 194816, threads = 8, source_most = 1 << 20 };

static int images, sources;
static char **source;
static const char *out_folder = ".";

static void fail(const char *what) {
    perror(what);
    exit(1);
}

static void add_source(const char *name) {
    static int room;
    if (sources == room) {
        room = room ? 2 * room : 1024;
        source = realloc(source, (size_t)room * sizeof *source);
        if (!source) fail("memory");
    }
    source[sources++] = strdup(name);
}

static void sources_from_list(const char *list) {
    FILE *f = fopen(list, "r");
    if (!f) fail(list);
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = 0;
        if (*line) add_source(line);
    }
    fclose(f);
}

static int by_name(const void *a, const void *b) {
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static void sources_from_folder(const char *folder) {
    DIR *d = opendir(folder);
    if (!d) fail(folder);
    const int first = sources;
    for (struct dirent *e; (e = readdir(d));) {
        if (e->d_name[0] == '.') continue;
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", folder, e->d_name);
        add_source(path);
    }
    closedir(d);
    qsort(source + first, (size_t)(sources - first), sizeof *source, by_name);
}

/* Image k holds sources [first_of(k), first_of(k + 1)). */
static int first_of(int k) {
    return (int)((long)k * sources / images);
}

static void *make_some(void *arg) {
    unsigned char *image = malloc(image_size), *bytes = malloc(source_most);
    if (!image || !bytes) fail("memory");
    for (int k = (int)(long)arg; k < images; k += threads) {
        char lock_name[4096], temporary[4096], name[4096];
        snprintf(lock_name, sizeof lock_name, "%s/.games-%d.dsk.lock", out_folder, k + 1);
        snprintf(temporary, sizeof temporary, "%s/.games-%d.dsk.tmp", out_folder, k + 1);
        snprintf(name, sizeof name, "%s/games-%d.dsk", out_folder, k + 1);
        const int lock = open(lock_name, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) fail(lock_name);
        memset(image, 0xE5, image_size);
        size_t at = 0;
        for (int s = first_of(k); s < first_of(k + 1); ++s) {
            const int fd = open(source[s], O_RDONLY | O_CLOEXEC);
            const ssize_t got = fd < 0 ? -1 : read(fd, bytes, source_most);
            if (got < 0 || close(fd) != 0) fail(source[s]);
            const size_t fits = at + (size_t)got > image_size ? image_size - at : (size_t)got;
            memcpy(image + at, bytes, fits);
            at += fits;
        }
        const int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0 || write(out, image, image_size) != image_size || fsync(out) != 0 ||
            close(out) != 0 || rename(temporary, name) != 0)
            fail(temporary);
        unlink(lock_name);
        close(lock);
    }
    free(image);
    free(bytes);
    return NULL;
}

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "-o") == 0) {
        out_folder = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 3) {
        fputs("usage: collection_floor [-o OUT] IMAGES {SOURCE... | @LIST | FOLDER}\n", stderr);
        return 2;
    }
    images = atoi(argv[1]);
    struct stat st;
    if (argc == 3 && argv[2][0] == '@')
        sources_from_list(argv[2] + 1);
    else if (argc == 3 && stat(argv[2], &st) == 0 && S_ISDIR(st.st_mode))
        sources_from_folder(argv[2]);
    else
        for (int i = 2; i < argc; ++i)
            add_source(argv[i]);
    if (images < 1 || sources < 1) return 2;
    pthread_t t[threads];
    for (long i = 0; i < threads; ++i)
        pthread_create(&t[i], NULL, make_some, (void *)i);
    for (int i = 0; i < threads; ++i)
        pthread_join(t[i], NULL);
    const int folder = open(out_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || fsync(folder) != 0) fail(out_folder);
    return 0;
}
