// Linked first: marks where the module's unwind tables start, so that the
// entry can register them itself, without crtbegin.o's run-time search for a
// shared libgcc (two module-name lookups per load and unload).
__attribute__((section(".eh_frame"), aligned(4), used))
const char bench_eh_frame_begin[] = {};
