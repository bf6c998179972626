/* WAV.COM as shipped: the start of platform/dos/unpack.S with the packed
   image, at 0100h. Linked with the image's ELF file for its symbols. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(unpack_start)

SECTIONS
{
    . = 0x100;
    .text : { *(.text .text.*) }
    /* Where the move puts the stream and the unpacker: below the room for
       interrupts at the top of the block. */
    unpack_data = __image_end - unpack_irq_room - (packed_end - packed);
    unpack_code = __image_end - unpack_irq_room - (packed_end - unpacker);
    /DISCARD/ : { *(.eh_frame .eh_frame.* .comment .note .note.*) }
}

/* The move goes up (it leaves the start that runs it alone); the unpacked
   image ends below the moved unpacker and never overtakes the stream it
   reads; and the file as loaded ends below the room for interrupts. */
ASSERT(unpack_data >= packed, "the packed image would move down over its start")
ASSERT(0x100 + pack_image_size <= unpack_code, "the unpacked image would overwrite its unpacker")
ASSERT(0x100 + pack_slack <= unpack_data, "the unpacked image would overtake its packed stream")
ASSERT(__image_end < 0x10000, "the program with its data and stacks fills 64 KB")
ASSERT(packed_end + unpack_irq_room <= __image_end, "the packed program does not fit below the room for interrupts")
