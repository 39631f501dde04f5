/* The least a process costs: one that does nothing, linked statically as m3snap is. */
int main(void) {
    return 0;
}
