/* The floor of the whole-process comparison: copies one file to another byte by byte
 * through the ordinary, locking getc and putc of the C library. */
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    FILE* in = fopen(argv[1], "rb");
    if (!in) return 1;
    FILE* out = fopen(argv[2], "wb");
    if (!out) return 1;
    int c;
    while ((c = getc(in)) != EOF)
        putc(c, out);
    fclose(in);
    return fclose(out) == 0 ? 0 : 1;
}
