/* A .COM image: one segment, loaded at offset 0100h after the PSP. Only
   code and initialised data are in the file; bss and the stacks follow
   them in memory and are sized into the block that start-up keeps.
   (The build links to ELF with --oformat, for --gc-sections, and takes the
   same bytes out with objcopy.) */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    dos_psp = 0;
    . = 0x100;
    .text : {
        KEEP(*(.text.crt0))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* Start-up runs no constructors: there must be none. */
    .init_array : { KEEP(*(.init_array .init_array.* .ctors .ctors.*)) }
    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    .stack (NOLOAD) : ALIGN(16) { *(.stack) }
    __image_end = .;
    __image_paras = (__image_end + 15) / 16;

    /DISCARD/ : {
        *(.eh_frame .eh_frame.* .comment .note .note.* .fini_array .fini_array.* .dtors .dtors.*)
    }
}

ASSERT(SIZEOF(.init_array) == 0, "static constructors are not supported")
ASSERT(__image_end <= 0x10000, "the program with its data and stacks exceeds 64 KB")
