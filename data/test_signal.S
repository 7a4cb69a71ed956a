/* The built-in test signal: 22 back-to-back copies of the 3.21 s test clip (raw mono
   16-bit little-endian samples), 70.62 s in all. A copy is 160.5 frames long, so every
   second one starts in the middle of a frame. Users take the sample count from the
   distance between the two labels; the start is 16-byte aligned, and so is every
   1280-byte frame after it. */
        .section .rodata
        .balign 16
        .globl  quellmark_test_signal_begin
        .type   quellmark_test_signal_begin, @object
quellmark_test_signal_begin:
        .rept   22
        .incbin "test_clip.raw"
        .endr
        .globl  quellmark_test_signal_end
        .type   quellmark_test_signal_end, @object
quellmark_test_signal_end:
        .size   quellmark_test_signal_begin, quellmark_test_signal_end - quellmark_test_signal_begin

        .section .note.GNU-stack,"",@progbits
