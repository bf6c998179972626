// WAV.COM as shipped: the program's image (WAV-unpacked.com) packed by
// tools/packcom.cpp, behind this start. It runs the program's own CPU check
// and memory cut first, moves the packed image with its unpacker to the top
// of the block the program keeps (where the bss and the stacks go once it
// runs), unpacks it to 0100h and jumps there, where the image starts as a
// .COM of its own. Only 8086 instructions, and no stack but for interrupts.
// The image's symbols (__image_paras, __image_end) come from its ELF file.

        .code16
#include "start386.inc"

        // Kept free at the top of the block for the interrupts that come
        // while the image is unpacked below it.
        .set    IRQ_ROOM, 1024

        .section .text, "ax"
        .globl  unpack_start
unpack_start:
        START_386
        movw    $__image_end, %sp
        // Copied from the end down: the two places may overlap.
        movw    $(packed_end - 1), %si
        movw    $(__image_end - IRQ_ROOM - 1), %di
        movw    $(packed_end - packed), %cx
        std
        rep movsb
        cld
        movw    $unpack_data, %si
        movw    $0x100, %di
        movw    $unpack_code, %ax
        jmp     *%ax

packed:
#include "packed-image.inc"          // made by packcom

// The unpacker, run from its place below the room for interrupts (it jumps
// only by relative offsets but for the last jump). SI the stream, DI the
// image.
unpacker:
1:      lodsb                           // a flag byte: bit n set, item n a match
        movb    %al, %dl
        movb    $8, %dh
2:      cmpw    $(0x100 + pack_image_size), %di
        jae     5f
        shrb    $1, %dl
        jc      3f
        movsb                           // a literal
        jmp     4f
3:      lodsw                           // a match: distance - 1, length - 3 in bits 12-15
        movw    %ax, %bx
        andb    $0x0F, %bh
        notw    %bx
        addw    %di, %bx                // DI - distance
        movb    $4, %cl
        shrb    %cl, %ah
        addb    $3, %ah
        movb    %ah, %cl
        movb    $0, %ch
        xchgw   %bx, %si
        rep movsb                       // byte by byte, so an overlap repeats
        movw    %bx, %si
4:      decb    %dh
        jnz     2b
        jmp     1b
5:      movw    $0x100, %ax
        jmp     *%ax
packed_end:

        // For the link, which places the moved stream (unpack_data) and
        // unpacker (unpack_code) below the room for interrupts.
        .set    unpack_irq_room, IRQ_ROOM
        .globl  packed, unpacker, packed_end, unpack_irq_room

        .section .note.GNU-stack, "", @progbits
