// Linked last, after libgcc_eh: the zero word that ends the unwind tables.
__attribute__((section(".eh_frame"), aligned(4), used))
const int bench_eh_frame_end = 0;
