; tapemill's own loader: loads a game's screen and code from tape, each block in the order of
; its runs, unpacks the blocks packed by tapemill's LZ packer where they belong, and starts the
; code as the ROM would.
;
; Assembled three times: with SPEED 2 for the fast timings, 1 for the safe ones and 0 for the
; ROM's own, which reads the ROM's standard blocks. It sits in line 10's REM of the BASIC loader,
; whose line 20 starts it with RANDOMIZE USR 23760: PROG + 5 on a 48K Spectrum, the REM's first
; byte. tapemill writes a table right after it:
;
;   table + 0   where the block loader runs: memory from 32768 up, which the ULA never delays,
;               as many bytes as the word after the first JR says
;   table + 2   where the code starts, or 0 to go back to BASIC
;   table + 4   how many blocks follow, each in 8 bytes:
;               + 0 where its list of runs is, + 2 where its packed stream lies, + 4 where it
;               unpacks to (0: it is not packed), + 6 how many bytes it unpacks to
;   then the lists of runs the blocks' entries point to, unless a block before brought them.
;
; The byte just before the table is check_byte, below.
;
; A block's bytes go where its runs say, in turn: each run a word of how many bytes, then a word
; of where they go, the list ended by a run of none. A screen's runs choose the order in which
; it appears; the block's last byte, its check, goes to check_byte.
;
; A block on tape is a pilot tone, two sync pulses, then its bytes and the XOR of them all, each
; bit a full cycle of two equal pulses, short for a 0 and long for a 1, the most significant bit
; first; at the ROM's timings, exactly the ROM's blocks, whose flag byte is a run of its own. The
; border stripes blue and yellow with each edge, as the ROM's loader stripes it. A block whose
; XOR does not come out 0, or whose sound stops, ends the load with the ROM's own report,
; "R Tape loading error", and the code never starts.

        org 23760

        jr start
        defw block_loader_end - block_loader ; the room the block loader needs, for tapemill

BORDCR          equ 23624       ; the system variable that holds the border colour, times 8
TAPE_ERROR      equ 26          ; the ROM's report R, less 1, as RST 8 takes it
BLUE_WITH_MIC   equ $09         ; border 1 and the MIC bit, as the ROM's loader writes the port
NEXT_STRIPE     equ $47         ; flips the expected EAR level (bit 6) and blue into yellow

; The timings, as counts of the edge loop's 46 T-state round (HALF, below). A full-cycle bit
; of P T-states ends n rounds after the one before it, where 82 + 46 n = P within one round: the
; two HALFs and the bit's decision take 82 T-states more than their rounds. The first bit of a
; byte comes 138 T-states (three rounds) later still, after the byte is stored, so it starts
; its count three higher.
BIT_START       equ 128         ; leaves 127 rounds, 5842 T-states, before a missing edge fails
BYTE_START      equ BIT_START + 3
        if SPEED = 2
; 0: two pulses of 238 T-states, n 9 or 10; 1: two of 437, n 17 or 18
THRESHOLD       equ BIT_START + 12
        endif
        if SPEED = 1
; 0: two pulses of 265 T-states, n 9 or 10; 1: two of 530, n 21 or 22
THRESHOLD       equ BIT_START + 15
        endif
        if SPEED = 0
; 0: two pulses of 855 T-states, n 35 or 36; 1: two of 1710, n 72 or 73
THRESHOLD       equ BIT_START + 54
; The ROM's pilot pulses of 2168 T-states end about 46 rounds apart, its sync pulses of 667
; and 735 about 14 and 15; 10 % slow or fast stays within these.
PILOT_SHORTEST  equ 33
PILOT_LONGEST   equ 62
SYNC_LONGEST    equ 25
        else
; The pilot's pulses of 1200 T-states end about 24 rounds apart, its two sync pulses of 400
; about 7; a pilot that plays 10 % slow or fast, or through sound sampled at 22050 Hz, stays
; within these.
PILOT_SHORTEST  equ 15
PILOT_LONGEST   equ 40
SYNC_LONGEST    equ 13
        endif

; HALF waits for the EAR level to turn, counting rounds in B; at the turn it expects the other
; level and stripes the border. B wrapping to 0 goes to timeout.
half    macro timeout
        local round
round:  inc b                   ; 4
        jr z,timeout            ; 7
        in a,(c)                ; 12  C = $FE: EAR in bit 6
        xor d                   ; 4
        and $40                 ; 7
        jr z,round              ; 12  46 T-states a round
        ld a,d                  ; 4
        xor NEXT_STRIPE         ; 7
        ld d,a                  ; 4
        out (c),a               ; 12  45 T-states from the turn's IN to here
        endm

; The run: put the block loader in place, then load and unpack each block in turn.
start:  di
        exx
        push hl                 ; BASIC's HL', which it needs back when the code returns
        exx
        ld de,(table)
        ld hl,block_loader
        ld bc,block_loader_end - block_loader
        ldir
        ld ix,table + 5
        ld a,(table + 4)
next_block:
        push af                 ; the blocks still to load
        ld l,(ix + 0)
        ld h,(ix + 1)
        ; Call the block loader where it runs: its return address, then it, on the stack.
        ld bc,loaded
        push bc
        ld bc,(table)
        push bc
        ret
loaded: jr nc,failed
        ld l,(ix + 2)
        ld h,(ix + 3)
        ld e,(ix + 4)
        ld d,(ix + 5)
        ld a,d
        or e
        call nz,unpack
        ld bc,8
        add ix,bc
        pop af
        dec a
        jr nz,next_block
        ; Every block in: the border BASIC had, and the code started as the ROM leaves a
        ; machine, interrupts on and BASIC's HL' in place.
        ld a,(BORDCR)
        rrca
        rrca
        rrca
        and 7
        out ($fe),a
        exx
        pop hl
        exx
        ei
        ld hl,(table + 2)
        ld a,h
        or l
        ret z
        jp (hl)
failed: ei
        rst 8
        defb TAPE_ERROR

; unpack: undoes tapemill's LZ packing of the stream at HL into the bytes from DE on, as many
; as the block's entry (IX) says. A holds the stream's bits, the latest bit byte shifted left
; with a 1 behind its last bit. After a copy, and at the start, a 0 brings bytes as they are;
; after those, a copy from the latest copy's distance.
unpack: push hl
        ld l,(ix + 6)
        ld h,(ix + 7)
        add hl,de
        ld (unpack_end),hl
        pop hl
        ld a,$80
after_copy:
        call all_made
        ret z
        call next_bit
        jr c,new_distance
        call gamma              ; BC bytes as they are
        ldir
        call all_made
        ret z
        call next_bit
        jr c,new_distance
        call gamma              ; BC: the length, from the same distance as the latest copy
        jr copy
new_distance:
        call gamma              ; BC: the distance's high byte plus 1
        dec c
        ld b,c
        ld c,(hl)
        inc hl
        ld (distance),bc        ; the distance less 1
        call gamma
        inc bc                  ; BC: the length
copy:   push hl                 ; the stream
        push af
        ld hl,(distance)
        ld a,e
        scf
        sbc a,l
        ld l,a
        ld a,d
        sbc a,h
        ld h,a                  ; HL: the output less the distance, where the copy comes from
        pop af
        ldir
        pop hl
        jr after_copy

unpack_end:
        defw 0
distance:
        defw 0

; all_made: Z set when the output at DE has reached unpack_end; A and HL kept.
all_made:
        push hl
        ld hl,(unpack_end)
        and a                   ; no carry, A kept
        sbc hl,de
        pop hl
        ret

; next_bit: the stream's next bit into the carry, the next bit byte taken when the last is used up.
next_bit:
        add a,a
        ret nz
        ld a,(hl)
        inc hl
        rla
        ret

; gamma: the next gamma code into BC: after a 0 a bit of the value, after a 1 the end.
gamma:  ld bc,1
gamma_bit:
        call next_bit
        ret c
        call next_bit
        rl c
        rl b
        jr gamma_bit

; block_loader: loads a block by the list of runs at HL; carry set when the XOR of its bytes
; comes out 0. Runs where table + 0 says, so it jumps relatively only. With interrupts off, the
; stack pointer walks the list: POP takes a run in 20 T-states. The bytes are stored in the
; other register set: HL' where the next goes, DE' how many of its run are to come, C' the XOR
; so far.
block_loader:
        ld (saved_stack),sp
        ld sp,hl
        exx
        pop de
        pop hl
        ld c,0
        exx
        ld c,$fe
        ld d,BLUE_WITH_MIC
        ; The pilot: 256 half pulses in a row of its length.
seek:   ld h,0
pilot:  ld b,0
        half no_edge
        ld a,b
        cp PILOT_SHORTEST
        jr c,seek
        cp PILOT_LONGEST
        jr nc,seek
        inc h
        jr nz,pilot
        ; The first sync pulse is the first one shorter than the pilot's; the bits start at
        ; the end of the second.
sync:   ld b,0
        half failed_block
        ld a,b
        cp SYNC_LONGEST
        jr nc,sync
        ld b,0
        half failed_block
        ld e,1                  ; 7   the 1 that leaves E when its 8 bits are in
        ld b,BIT_START          ; 7
        nop                     ; 4   38 T-states, as from a bit's decision to the next
        nop                     ; 4
        nop                     ; 4
        jr data_bit             ; 12
no_edge:
        ld a,$7f                ; no edge for a while: SPACE (BREAK) gives up, else listen on
        in a,($fe)
        rra
        jr c,seek
failed_block:
        and a
        ld sp,(saved_stack)
        ret
data_bit:
        half failed_block
        half failed_block
        ld a,THRESHOLD          ; 7
        cp b                    ; 4   carry: a long cycle, a 1
        rl e                    ; 8
        ld b,BIT_START          ; 7
        jr nc,data_bit          ; 12  38 T-states from the HALF to the next round
        ld a,e                  ; 4   (the JR not taken: 7)
        exx                     ; 4
        ld (hl),a               ; 7
        inc hl                  ; 6
        xor c                   ; 4
        ld c,a                  ; 4
        dec de                  ; 6
        ld a,d                  ; 4
        or e                    ; 4
        jr nz,same_run          ; 12 taken, 7 not
        pop de                  ; 10  the next run; one of no bytes ends the list
        pop hl                  ; 10
        ld a,d                  ; 4
        or e                    ; 4
        jr byte_stored          ; 12  47 T-states from the JR NZ on, either way
same_run:
        ld a,0                  ; 7   waiting, as long as the other way; LD keeps the flags
        ld a,0                  ; 7
        ld a,0                  ; 7
        ld a,0                  ; 7
        ld a,0                  ; 7
byte_stored:
        exx                     ; 4
        ld e,1                  ; 7
        ld b,BYTE_START         ; 7
        ld a,0                  ; 7   23 T-states of waiting make the byte's 138 more than a
        nop                     ; 4   bit's, three whole rounds
        nop                     ; 4
        nop                     ; 4
        nop                     ; 4
        jr nz,data_bit          ; 12
        exx
        ld a,c
        exx
        ld sp,(saved_stack)
        cp 1                    ; carry when the XOR is 0
        ret
block_loader_end:

; The machine stack's place while the block loader reads the runs with it.
saved_stack:
        defw 0
; Where each block's check, and a standard block's flag, go: nothing reads them back. tapemill
; finds it just before the table.
check_byte:
        defb 0
table:
