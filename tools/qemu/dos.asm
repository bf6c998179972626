; A small stand-in for DOS, booted by QEMU's PC from a disk image that
; scripts/qemu-run builds. It loads one .COM, gives it a PSP, a command tail
; and an environment, answers the INT 21h services the player calls, and
; ends QEMU with the program's status.
;
; The image, in 512-byte sectors:
;   0-15   this code (the BIOS loads sector 0; it loads the rest)
;   16-17  the run's table: command tail, environment, wait after the end,
;          and the files (name, first sector, size); file 0 is the program,
;          file 1 standard input
;   18-    the files, each from a sector of its own
;
; Standard output goes to COM1, standard error to COM2. At the end the
; status is written to port E9h (QEMU's debug console) and the value 0 to
; port F4h (isa-debug-exit: QEMU exits with 1). A service that is not
; provided writes a line naming it to COM2 and writes 1 to port F4h
; (QEMU exits with 3).
;
; Services: 09h, 0Bh, 25h, 35h, 3Dh (read only), 3Eh, 3Fh, 40h (handles 0-2),
; 44h 00h, 48h, 49h, 4Ah, 4Ch; INT 20h. No Ctrl-C, no directories, no
; writing to files; at most 25 files and 16 handles.

        cpu     486
        bits    16
        org     7C00h

TABLE           equ     9C00h           ; the run's table, sectors 16-17
T_TAIL          equ     TABLE           ; 128 bytes, as at PSP:80h
T_WAIT_MS       equ     TABLE + 80h     ; word
T_FILES         equ     TABLE + 82h     ; byte: entries in use
T_ENV           equ     TABLE + 100h    ; 256 bytes
T_ENTRIES       equ     TABLE + 200h    ; 20 bytes each
E_NAME          equ     0               ; 12 bytes, NUL padded
E_LBA           equ     12              ; dword
E_SIZE          equ     16              ; dword
ENTRY_SIZE      equ     20
MAX_ENTRIES     equ     25

SECTOR          equ     0A000h          ; one sector read from the disk
PSP_SEG         equ     1000h
ENV_SEG         equ     0F00h
HANDLES         equ     16
H_DEVICE        equ     0FFFFh          ; handle 1 or 2: a serial port
MAX_BLOCKS      equ     8

COM1            equ     3F8h
COM2            equ     2F8h

; ---- boot sector ----------------------------------------------------------

start:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 7C00h
        sti
        cld
        mov     [drive], dl
        mov     eax, 1                  ; the rest of this code and the table
        mov     cx, 17
        mov     di, 7E00h
.load:  call    read_sector
        jc      boot_failed
        mov     si, SECTOR
        push    cx
        mov     cx, 256
        rep movsw
        pop     cx
        inc     eax
        loop    .load
        jmp     main

boot_failed:
        mov     si, msg_disk
        jmp     die

; Reads sector EAX of the boot disk to SECTOR; CF on failure.
read_sector:
        pushad
        mov     [dap_lba], eax
        mov     si, dap
        mov     ah, 42h
        mov     dl, [drive]
        int     13h
        popad
        ret

; Writes the NUL-terminated text at DS:SI to COM2 and ends the run as one
; that the stand-in could not carry.
die:
        mov     dx, COM2
        call    put_text
        mov     al, 1
        out     0F4h, al
.halt:  hlt
        jmp     .halt

; Writes the NUL-terminated text at DS:SI to the UART at DX.
put_text:
        lodsb
        test    al, al
        jz      .end
        call    put_byte
        jmp     put_text
.end:   ret

; Writes AL to the UART at DX once its transmitter is free.
put_byte:
        push    ax
        push    dx
        add     dx, 5
.wait:  in      al, dx
        test    al, 20h
        jz      .wait
        pop     dx
        pop     ax
        out     dx, al
        ret

drive   db      80h
dap     db      10h, 0
        dw      1, SECTOR, 0
dap_lba dd      0, 0
msg_disk db     "DOS stand-in: cannot read the disk", 13, 10, 0

        times   510 - ($ - $$) db 0
        dw      0AA55h

; ---- start of the program ---------------------------------------------------

main:
        int     12h                     ; conventional memory in KB
        shl     ax, 6
        mov     [mem_top], ax
        cmp     byte [T_FILES], 2
        jb      boot_failed

        ; Environment, then the PSP and its command tail.
        mov     ax, ENV_SEG
        mov     es, ax
        xor     di, di
        mov     si, T_ENV
        mov     cx, 128
        rep movsw
        mov     ax, PSP_SEG
        mov     es, ax
        xor     di, di
        mov     cx, 128
        xor     ax, ax
        rep stosw
        mov     word [es:0], 20CDh      ; INT 20h
        mov     ax, [mem_top]
        mov     [es:2], ax
        mov     word [es:2Ch], ENV_SEG
        mov     di, 80h
        mov     si, T_TAIL
        mov     cx, 64
        rep movsw
        mov     word [blocks], PSP_SEG
        mov     ax, [mem_top]
        sub     ax, PSP_SEG
        mov     [blocks + 2], ax

        ; The program, at PSP:0100h.
        mov     word [handles], T_ENTRIES + ENTRY_SIZE  ; standard input
        mov     word [handles + 6], H_DEVICE
        mov     word [handles + 12], H_DEVICE
        mov     si, T_ENTRIES
        mov     ecx, [si + E_SIZE]
        cmp     ecx, 0FF00h
        ja      too_big
        xor     edx, edx
        mov     di, 100h
        call    read_entry

        cli
        mov     word [21h * 4], int21
        mov     [21h * 4 + 2], cs
        mov     word [20h * 4], int20
        mov     [20h * 4 + 2], cs
        mov     ax, PSP_SEG
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 0FFFEh
        mov     word [ss:0FFFEh], 0     ; a RET ends the program at PSP:0
        sti
        xor     eax, eax
        xor     ebx, ebx
        xor     ecx, ecx
        xor     edx, edx
        xor     esi, esi
        xor     edi, edi
        xor     ebp, ebp
        push    PSP_SEG
        push    100h
        retf

too_big:
        mov     si, msg_big
        jmp     die

; Copies up to ECX bytes of the file whose entry is at SI, from position EDX,
; to ES:DI (the offset wraps within the segment, as DOS's does). Returns the
; bytes copied in ECX and the new position in EDX; CF when the disk fails.
read_entry:
        push    eax
        push    ebx
        push    esi
        mov     eax, [si + E_SIZE]
        sub     eax, edx
        jae     .some
        xor     eax, eax
.some:  cmp     ecx, eax
        jbe     .count
        mov     ecx, eax
.count: push    ecx                     ; bytes to copy
        mov     ebx, ecx
.next:  test    ebx, ebx
        jz      .done
        mov     eax, edx
        shr     eax, 9
        add     eax, [si + E_LBA]
        cmp     eax, [cached]
        je      .have
        call    read_sector
        jc      .fail
        mov     [cached], eax
.have:  push    si
        mov     si, dx
        and     si, 511
        mov     ecx, 512
        sub     cx, si
        cmp     ecx, ebx
        jbe     .part
        mov     ecx, ebx
.part:  add     edx, ecx
        sub     ebx, ecx
        add     si, SECTOR
        rep movsb
        pop     si
        jmp     .next
.done:  pop     ecx
        clc
        jmp     .out
.fail:  pop     ecx
        xor     ecx, ecx
        stc
.out:   pop     esi
        pop     ebx
        pop     eax
        ret

; ---- INT 21h ------------------------------------------------------------------

; The caller's registers, after PUSHAD, PUSH DS, PUSH ES, with BP at them.
R_ES    equ     0
R_DS    equ     2
R_DI    equ     4
R_SI    equ     8
R_BX    equ     20
R_DX    equ     24
R_CX    equ     28
R_AX    equ     32
R_FLAGS equ     40

int21:
        pushad
        push    ds
        push    es
        mov     bp, sp
        and     byte [bp + R_FLAGS], 0FEh
        sti
        cld
        push    cs
        pop     ds
        mov     si, services
.find:  cmp     byte [si], 0FFh
        je      unprovided
        cmp     ah, [si]
        je      .call
        add     si, 3
        jmp     .find
.call:  call    [si + 1]
done:   pop     es
        pop     ds
        popad
        iret

; AX is DOS's error code: the caller gets it with CF set.
fail:
        mov     [bp + R_AX], ax
        or      byte [bp + R_FLAGS], 1
        ret

services:
        db      09h
        dw      print
        db      0Bh
        dw      input_status
        db      25h
        dw      set_vector
        db      35h
        dw      get_vector
        db      3Dh
        dw      open
        db      3Eh
        dw      close
        db      3Fh
        dw      read
        db      40h
        dw      write
        db      44h
        dw      ioctl
        db      48h
        dw      allocate
        db      49h
        dw      release
        db      4Ah
        dw      resize
        db      4Ch
        dw      terminate
        db      0FFh

unprovided:
        mov     al, ah
        mov     di, msg_service_hex
        call    hex_byte
        mov     si, msg_service
        jmp     die

; Writes AL as two hexadecimal digits to DS:DI.
hex_byte:
        push    ax
        shr     al, 4
        call    .digit
        pop     ax
        and     al, 0Fh
.digit: add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:   mov     [di], al
        inc     di
        ret

; 09h: the text at DS:DX up to '$' to standard output.
print:
        mov     si, dx
        mov     es, [bp + R_DS]
        mov     dx, COM1
.next:  mov     al, [es:si]
        cmp     al, '$'
        je      .end
        call    put_byte
        inc     si
        jmp     .next
.end:   ret

; 0Bh: no key waits (there is no keyboard input).
input_status:
        mov     byte [bp + R_AX], 0
        ret

; 25h: vector AL to DS:DX.
set_vector:
        movzx   bx, al
        shl     bx, 2
        mov     ax, [bp + R_DS]
        cli
        mov     [bx], dx
        mov     [bx + 2], ax
        ret

; 35h: vector AL in ES:BX.
get_vector:
        movzx   bx, al
        shl     bx, 2
        mov     ax, [bx]
        mov     [bp + R_BX], ax
        mov     ax, [bx + 2]
        mov     [bp + R_ES], ax
        ret

; 3Dh: opens the file named at DS:DX for reading ("C:\NAME", "\NAME" or
; "NAME", any case). Errors: 2 not found, 4 no handle left, 0Ch a mode that
; writes (the disk is read only).
open:
        test    al, 7
        jnz     .mode
        mov     es, [bp + R_DS]
        mov     si, dx
        cmp     byte [es:si + 1], ':'
        jne     .root
        add     si, 2
.root:  cmp     byte [es:si], '\'
        jne     .search
        inc     si
.search:
        mov     di, T_ENTRIES + 2 * ENTRY_SIZE
        movzx   cx, byte [T_FILES]
        sub     cx, 2
        jbe     .missing
.entry: call    same_name
        je      .found
        add     di, ENTRY_SIZE
        loop    .entry
.missing:
        mov     ax, 2
        jmp     fail
.mode:  mov     ax, 0Ch
        jmp     fail
.found: mov     bx, handles
        xor     ax, ax
.slot:  cmp     word [bx], 0
        je      .take
        add     bx, 6
        inc     ax
        cmp     ax, HANDLES
        jb      .slot
        mov     ax, 4
        jmp     fail
.take:  mov     [bx], di
        mov     dword [bx + 2], 0
        mov     [bp + R_AX], ax
        ret

; ZF when the name at ES:SI (ended by NUL) is that of the entry at DI, case
; aside.
same_name:
        push    cx
        push    si
        push    di
        mov     cx, 12
.next:  mov     al, [es:si]
        cmp     al, 'a'
        jb      .cmp
        cmp     al, 'z'
        ja      .cmp
        sub     al, 20h
.cmp:   cmp     al, [di]
        jne     .end
        test    al, al
        jz      .end
        inc     si
        inc     di
        loop    .next
        cmp     byte [es:si], 0
.end:   pop     di
        pop     si
        pop     cx
        ret

; The handle BX's slot in BX, or the caller gets error 6 and the service
; returns at once (the return address is dropped).
slot_of:
        cmp     bx, HANDLES
        jae     .bad
        imul    bx, 6
        add     bx, handles
        cmp     word [bx], 0
        je      .bad
        ret
.bad:   add     sp, 2
        mov     ax, 6
        jmp     fail

; 3Eh: closes handle BX.
close:
        call    slot_of
        mov     word [bx], 0
        ret

; 3Fh: reads CX bytes from handle BX to DS:DX. The serial ports give none.
read:
        call    slot_of
        mov     si, [bx]
        cmp     si, H_DEVICE
        je      .none
        mov     di, dx
        mov     es, [bp + R_DS]
        movzx   ecx, cx
        mov     edx, [bx + 2]
        call    read_entry
        jc      .disk
        mov     [bx + 2], edx
        mov     [bp + R_AX], cx
        ret
.none:  mov     word [bp + R_AX], 0
        ret
.disk:  mov     ax, 1Eh                 ; read fault
        jmp     fail

; 40h: writes CX bytes from DS:DX: handle 0 or 1 to COM1, 2 to COM2; files
; cannot be written (error 5).
write:
        cmp     bx, 2
        ja      .file
        mov     si, dx
        mov     es, [bp + R_DS]
        mov     dx, COM1
        cmp     bx, 2
        jne     .port
        mov     dx, COM2
.port:  mov     [bp + R_AX], cx
        jcxz    .end
.next:  mov     al, [es:si]
        call    put_byte
        inc     si
        loop    .next
.end:   ret
.file:  call    slot_of
        mov     ax, 5
        jmp     fail

; 44h 00h: handles 0-2 are character devices (80D3h), files are on drive C
; (0002h). Other subfunctions: error 1.
ioctl:
        test    al, al
        jz      .info
        mov     ax, 1
        jmp     fail
.info:  mov     ax, 80D3h
        cmp     bx, 2
        jbe     .put
        call    slot_of
        mov     ax, 2
.put:   mov     [bp + R_DX], ax
        mov     [bp + R_AX], ax
        ret

; Memory: blocks (segment, paragraphs) in a table, block 0 the program's.
; A new block goes after the highest one in use, so memory freed below it
; is used again only once every block above it is freed too.

; 48h: BX paragraphs; the block's segment in AX, or error 8 with the largest
; block there is in BX.
allocate:
        call    highest_end
        mov     dx, [mem_top]
        sub     dx, ax
        cmp     bx, dx
        ja      .short
        mov     si, blocks
        mov     cx, MAX_BLOCKS
.slot:  cmp     word [si], 0
        je      .take
        add     si, 4
        loop    .slot
.short: mov     [bp + R_BX], dx
        mov     ax, 8
        jmp     fail
.take:  mov     [si], ax
        mov     [si + 2], bx
        mov     [bp + R_AX], ax
        ret

; The first segment after every block in use, in AX.
highest_end:
        push    si
        push    cx
        mov     ax, PSP_SEG
        mov     si, blocks
        mov     cx, MAX_BLOCKS
.next:  mov     dx, [si]
        test    dx, dx
        jz      .skip
        add     dx, [si + 2]
        cmp     dx, ax
        jbe     .skip
        mov     ax, dx
.skip:  add     si, 4
        loop    .next
        pop     cx
        pop     si
        ret

; The table entry of the block at segment ES (the caller's) in SI, or the
; caller gets error 9 and the service returns at once.
block_of:
        mov     ax, [bp + R_ES]
        test    ax, ax
        jz      .bad
        mov     si, blocks
        mov     cx, MAX_BLOCKS
.next:  cmp     [si], ax
        je      .found
        add     si, 4
        loop    .next
.bad:   add     sp, 2
        mov     ax, 9
        jmp     fail
.found: ret

; 49h: frees the block at ES.
release:
        call    block_of
        mov     word [si], 0
        ret

; 4Ah: makes the block at ES BX paragraphs long; error 8 with the most it
; can have in BX when the next block or the end of memory is in the way.
resize:
        call    block_of
        mov     dx, [mem_top]           ; the next block's segment, or the top
        mov     di, blocks
        mov     cx, MAX_BLOCKS
.next:  mov     ax, [di]
        cmp     ax, [si]
        jbe     .skip
        cmp     ax, dx
        jae     .skip
        mov     dx, ax
.skip:  add     di, 4
        loop    .next
        sub     dx, [si]
        cmp     bx, dx
        ja      .short
        mov     [si + 2], bx
        ret
.short: mov     [bp + R_BX], dx
        mov     ax, 8
        jmp     fail

; 4Ch: ends the program with status AL, after the run's wait (which lets the
; card play out what it holds).
terminate:
        mov     [status], al
        sti
        movzx   eax, word [T_WAIT_MS]
        imul    eax, 1000
        mov     dx, ax
        shr     eax, 16
        mov     cx, ax
        mov     ah, 86h
        int     15h
        mov     al, [status]
        out     0E9h, al
        mov     al, 0
        out     0F4h, al
.halt:  hlt
        jmp     .halt

; INT 20h: ends the program with status 0.
int20:
        push    cs
        pop     ds
        mov     ax, 4C00h
        mov     bp, sp                  ; terminate reads only the table
        jmp     terminate

msg_service     db      "DOS stand-in: INT 21h function "
msg_service_hex db      "..h is not provided", 13, 10, 0
msg_big         db      "DOS stand-in: the program is larger than a .COM can be", 13, 10, 0

status  db      0
mem_top dw      0
cached  dd      0FFFFFFFFh
handles times   HANDLES * 6 db 0        ; entry (0: closed), position (dword)
blocks  times   MAX_BLOCKS * 4 db 0

        times   16 * 512 - ($ - $$) db 0
