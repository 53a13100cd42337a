/* The zero word that ends the module's unwind tables. It sits in a library of
   its own, linked after everything else, so that it lands last in .eh_frame;
   the unwind-entry search's reference to it pulls it in. */
__attribute__((section(".eh_frame"), used)) const int palvex_eh_frame_end = 0;
