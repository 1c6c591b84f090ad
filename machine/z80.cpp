#include "machine/z80.h"

namespace
{

constexpr std::uint8_t flag_c = 0x01;
constexpr std::uint8_t flag_n = 0x02;
constexpr std::uint8_t flag_pv = 0x04;
constexpr std::uint8_t flag_3 = 0x08;
constexpr std::uint8_t flag_h = 0x10;
constexpr std::uint8_t flag_5 = 0x20;
constexpr std::uint8_t flag_z = 0x40;
constexpr std::uint8_t flag_s = 0x80;
constexpr std::uint8_t flags_53 = flag_5 | flag_3;
constexpr std::uint8_t flags_szpv = flag_s | flag_z | flag_pv;

// Which pair the opcode's HL stands for: HL itself, or IX or IY after a DD or FD prefix.
enum class Index : std::uint8_t { hl, ix, iy };

inline std::uint16_t word(unsigned high, unsigned low)
{
    return static_cast<std::uint16_t>((high & 0xFF) << 8 | (low & 0xFF));
}

inline std::uint8_t high_byte(unsigned value)
{
    return static_cast<std::uint8_t>(value >> 8);
}

inline std::uint8_t low_byte(unsigned value)
{
    return static_cast<std::uint8_t>(value);
}

// S, Z, 5 and 3 as a result sets them.
inline std::uint8_t sz53(std::uint8_t value)
{
    return static_cast<std::uint8_t>((value & (flag_s | flags_53)) | (value == 0 ? flag_z : 0));
}

// P/V set for an even number of bits set.
inline std::uint8_t parity(unsigned value)
{
    value ^= value >> 4;
    value ^= value >> 2;
    value ^= value >> 1;
    return (value & 1) != 0 ? 0 : flag_pv;
}

inline std::uint8_t sz53p(std::uint8_t value)
{
    return sz53(value) | parity(value);
}

// Every instruction that works the flags out puts them in F through here, which Q latches.
inline void set_flags(Z80& cpu, unsigned flags)
{
    cpu.f = static_cast<std::uint8_t>(flags);
    cpu.q = cpu.f;
}

inline std::uint8_t& high_of(Z80& cpu, Index index)
{
    switch (index) {
    case Index::hl:
        return cpu.h;
    case Index::ix:
        return cpu.ixh;
    default:
        return cpu.iyh;
    }
}

inline std::uint8_t& low_of(Z80& cpu, Index index)
{
    switch (index) {
    case Index::hl:
        return cpu.l;
    case Index::ix:
        return cpu.ixl;
    default:
        return cpu.iyl;
    }
}

// The 8-bit register of an opcode's 3-bit field: B C D E H L - A, H and L standing for the
// halves of IX or IY under a prefix. Field 6, (HL), is memory, which the callers see to.
inline std::uint8_t& reg(Z80& cpu, Index index, int field)
{
    switch (field) {
    case 0:
        return cpu.b;
    case 1:
        return cpu.c;
    case 2:
        return cpu.d;
    case 3:
        return cpu.e;
    case 4:
        return high_of(cpu, index);
    case 5:
        return low_of(cpu, index);
    default:
        return cpu.a;
    }
}

inline std::uint16_t hl_of(Z80& cpu, Index index)
{
    return word(high_of(cpu, index), low_of(cpu, index));
}

inline void set_hl_of(Z80& cpu, Index index, unsigned value)
{
    high_of(cpu, index) = high_byte(value);
    low_of(cpu, index) = low_byte(value);
}

// The register pair of an opcode's 2-bit field: BC DE HL SP, or with AF in SP's place for PUSH
// and POP.
inline std::uint16_t get_pair(Z80& cpu, Index index, int field, bool af)
{
    switch (field) {
    case 0:
        return word(cpu.b, cpu.c);
    case 1:
        return word(cpu.d, cpu.e);
    case 2:
        return hl_of(cpu, index);
    default:
        return af ? word(cpu.a, cpu.f) : cpu.sp;
    }
}

inline void set_pair(Z80& cpu, Index index, int field, bool af, unsigned value)
{
    switch (field) {
    case 0:
        cpu.b = high_byte(value);
        cpu.c = low_byte(value);
        break;
    case 1:
        cpu.d = high_byte(value);
        cpu.e = low_byte(value);
        break;
    case 2:
        set_hl_of(cpu, index, value);
        break;
    default:
        if (af) {
            cpu.a = high_byte(value);
            cpu.f = low_byte(value);
        } else {
            cpu.sp = static_cast<std::uint16_t>(value);
        }
    }
}

// NZ Z NC C PO PE P M, from the opcode's 3-bit field.
inline bool condition(const Z80& cpu, int field)
{
    constexpr std::uint8_t tested[4] = {flag_z, flag_c, flag_pv, flag_s};
    return ((cpu.f & tested[field >> 1]) != 0) == ((field & 1) != 0);
}

// What the chip leaves on the address bus while it works inside after an M1: I and R, for the
// refresh.
inline std::uint16_t ir(const Z80& cpu)
{
    return word(cpu.i, (cpu.r & 0x7F) | cpu.r7);
}

inline std::uint8_t fetch_opcode(Z80& cpu, Bus& bus)
{
    const std::uint8_t opcode = bus_fetch(bus, cpu.pc);
    ++cpu.pc;
    ++cpu.r;
    return opcode;
}

inline std::uint8_t read_byte(Z80& cpu, Bus& bus)
{
    const std::uint8_t value = bus_read(bus, cpu.pc);
    ++cpu.pc;
    return value;
}

inline std::uint16_t read_word(Z80& cpu, Bus& bus)
{
    const std::uint8_t low = read_byte(cpu, bus);
    return word(read_byte(cpu, bus), low);
}

inline std::uint16_t read_word_at(Bus& bus, std::uint16_t address)
{
    const std::uint8_t low = bus_read(bus, address);
    return word(bus_read(bus, static_cast<std::uint16_t>(address + 1)), low);
}

inline void write_word_at(Bus& bus, std::uint16_t address, std::uint16_t value)
{
    bus_write(bus, address, low_byte(value));
    bus_write(bus, static_cast<std::uint16_t>(address + 1), high_byte(value));
}

inline void push(Z80& cpu, Bus& bus, std::uint16_t value)
{
    bus_write(bus, --cpu.sp, high_byte(value));
    bus_write(bus, --cpu.sp, low_byte(value));
}

inline std::uint16_t pop(Z80& cpu, Bus& bus)
{
    const std::uint8_t low = bus_read(bus, cpu.sp++);
    return word(bus_read(bus, cpu.sp++), low);
}

// The address of the (HL) operand: HL; or IX or IY plus the displacement after the opcode, which
// the chip adds in 5 T-states with the displacement's address still on the bus.
std::uint16_t operand_address(Z80& cpu, Bus& bus, Index index)
{
    if (index == Index::hl) {
        return word(cpu.h, cpu.l);
    }
    const std::uint16_t at = cpu.pc;
    const auto displacement = static_cast<std::int8_t>(read_byte(cpu, bus));
    bus_idle(bus, at, 5);
    cpu.memptr = static_cast<std::uint16_t>(hl_of(cpu, index) + displacement);
    return cpu.memptr;
}

// An opcode's 8-bit source: a register, or memory at the (HL) operand.
std::uint8_t operand(Z80& cpu, Bus& bus, Index index, int field)
{
    if (field == 6) {
        return bus_read(bus, operand_address(cpu, bus, index));
    }
    return reg(cpu, index, field);
}

void add_a(Z80& cpu, std::uint8_t value, unsigned carry)
{
    const unsigned sum = cpu.a + value + carry;
    const auto result = static_cast<std::uint8_t>(sum);
    const unsigned overflow = (cpu.a ^ value ^ 0x80U) & (cpu.a ^ result) & 0x80;
    set_flags(cpu, sz53(result) | ((cpu.a ^ value ^ result) & flag_h) | overflow >> 5 | sum >> 8);
    cpu.a = result;
}

// A - value - carry, with its flags set; A left as it was.
std::uint8_t subtract(Z80& cpu, std::uint8_t value, unsigned carry)
{
    const unsigned difference = cpu.a - value - carry;
    const auto result = static_cast<std::uint8_t>(difference);
    const unsigned overflow = (cpu.a ^ value) & (cpu.a ^ result) & 0x80;
    set_flags(cpu, sz53(result) | ((cpu.a ^ value ^ result) & flag_h) | overflow >> 5 | flag_n |
                       ((difference >> 8) & flag_c));
    return result;
}

// ADD ADC SUB SBC AND XOR OR CP, from the opcode's 3-bit field.
void alu(Z80& cpu, int operation, std::uint8_t value)
{
    switch (operation) {
    case 0:
        add_a(cpu, value, 0);
        break;
    case 1:
        add_a(cpu, value, cpu.f & flag_c);
        break;
    case 2:
        cpu.a = subtract(cpu, value, 0);
        break;
    case 3:
        cpu.a = subtract(cpu, value, cpu.f & flag_c);
        break;
    case 4:
        cpu.a &= value;
        set_flags(cpu, sz53p(cpu.a) | flag_h);
        break;
    case 5:
        cpu.a ^= value;
        set_flags(cpu, sz53p(cpu.a));
        break;
    case 6:
        cpu.a |= value;
        set_flags(cpu, sz53p(cpu.a));
        break;
    default:
        // CP takes flags 3 and 5 from the operand, not the difference.
        subtract(cpu, value, 0);
        set_flags(cpu, (cpu.f & ~flags_53) | (value & flags_53));
    }
}

std::uint8_t increment(Z80& cpu, std::uint8_t value)
{
    const auto result = static_cast<std::uint8_t>(value + 1);
    set_flags(cpu, (cpu.f & flag_c) | sz53(result) | ((result & 0x0F) == 0 ? flag_h : 0) |
                       (result == 0x80 ? flag_pv : 0));
    return result;
}

std::uint8_t decrement(Z80& cpu, std::uint8_t value)
{
    const auto result = static_cast<std::uint8_t>(value - 1);
    set_flags(cpu, (cpu.f & flag_c) | sz53(result) | ((value & 0x0F) == 0 ? flag_h : 0) |
                       (result == 0x7F ? flag_pv : 0) | flag_n);
    return result;
}

// RLC RRC RL RR SLA SRA SLL SRL, from the opcode's 3-bit field; SLL shifts a 1 in.
std::uint8_t rotate_shift(Z80& cpu, int operation, std::uint8_t value)
{
    const unsigned carry_in = cpu.f & flag_c;
    const bool left = (operation & 1) == 0;
    const unsigned carry_out = left ? value >> 7 : value & 1U;
    unsigned fill = 0; // the bit shifted into the end that empties
    switch (operation) {
    case 0:
    case 1:
        fill = carry_out;
        break;
    case 2:
    case 3:
        fill = carry_in;
        break;
    case 5:
        fill = value >> 7;
        break;
    case 6:
        fill = 1;
        break;
    default:
        break;
    }
    const auto result =
        static_cast<std::uint8_t>(left ? value << 1 | fill : value >> 1 | fill << 7);
    set_flags(cpu, sz53p(result) | carry_out);
    return result;
}

// BIT: flags 3 and 5 from bits_53, which is the register tested, or for memory the high byte
// of the address latch.
void test_bit(Z80& cpu, int bit, std::uint8_t value, std::uint8_t bits_53)
{
    const unsigned tested = value & (1U << bit);
    set_flags(cpu, (cpu.f & flag_c) | flag_h | (bits_53 & flags_53) |
                       (tested == 0 ? flag_z | flag_pv : 0) | (tested & flag_s));
}

// The rotations and shifts, RES and SET, from the CB opcode's two top fields; BIT is apart.
std::uint8_t bit_operation(Z80& cpu, int x, int y, std::uint8_t value)
{
    switch (x) {
    case 0:
        return rotate_shift(cpu, y, value);
    case 2:
        return static_cast<std::uint8_t>(value & ~(1U << y));
    default:
        return static_cast<std::uint8_t>(value | 1U << y);
    }
}

std::uint16_t add_words(Z80& cpu, std::uint16_t to, std::uint16_t value)
{
    const unsigned sum = to + value;
    cpu.memptr = static_cast<std::uint16_t>(to + 1);
    set_flags(cpu, (cpu.f & flags_szpv) | ((sum >> 8) & flags_53) |
                       (((to ^ value ^ sum) >> 8) & flag_h) | sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

// ADC HL,rr, or, subtracting, SBC HL,rr.
std::uint16_t add_words_with_carry(Z80& cpu, std::uint16_t to, std::uint16_t value,
                                   bool subtracting)
{
    const unsigned carry = cpu.f & flag_c;
    const unsigned total = subtracting ? to - value - carry : to + value + carry;
    const auto result = static_cast<std::uint16_t>(total);
    const unsigned operand_sign = subtracting ? value : value ^ 0x8000U;
    const unsigned overflow = (to ^ operand_sign) & (to ^ result) & 0x8000;
    cpu.memptr = static_cast<std::uint16_t>(to + 1);
    set_flags(cpu, ((result >> 8) & (flag_s | flags_53)) | (result == 0 ? flag_z : 0) |
                       (((to ^ value ^ result) >> 8) & flag_h) | overflow >> 13 |
                       (subtracting ? flag_n : 0) | ((total >> 16) & flag_c));
    return result;
}

// Decimal adjust: the correction that makes A two BCD digits again after an addition or a
// subtraction (N), by the half carry and the carry the last one left.
void decimal_adjust(Z80& cpu)
{
    const unsigned low_digit = cpu.a & 0x0FU;
    unsigned correction = 0;
    unsigned carry = cpu.f & flag_c;
    if ((cpu.f & flag_h) != 0 || low_digit > 9) {
        correction = 0x06;
    }
    if (carry != 0 || cpu.a > 0x99) {
        correction |= 0x60;
        carry = flag_c;
    }
    const bool subtracting = (cpu.f & flag_n) != 0;
    const bool half = subtracting ? (cpu.f & flag_h) != 0 && low_digit < 6 : low_digit > 9;
    cpu.a = static_cast<std::uint8_t>(subtracting ? cpu.a - correction : cpu.a + correction);
    set_flags(cpu, sz53p(cpu.a) | (cpu.f & flag_n) | (half ? flag_h : 0) | carry);
}

// RLCA RRCA RLA RRA DAA CPL SCF CCF, from the opcode's 3-bit field. last_q is what the
// instruction before left in Q.
void accumulator_operation(Z80& cpu, int operation, std::uint8_t last_q)
{
    const unsigned kept = cpu.f & flags_szpv;
    // SCF and CCF: the chip ORs A into flags 3 and 5 as they are in F, unless the instruction
    // before worked the flags out, when they come from A alone.
    const unsigned scf_53 = ((last_q ^ cpu.f) | cpu.a) & flags_53;
    switch (operation) {
    case 0:
    case 1:
    case 2:
    case 3: {
        const unsigned carry_out = (operation & 1) == 0 ? cpu.a >> 7 : cpu.a & 1U;
        const unsigned fill = operation < 2 ? carry_out : cpu.f & flag_c;
        cpu.a = static_cast<std::uint8_t>((operation & 1) == 0 ? cpu.a << 1 | fill
                                                               : cpu.a >> 1 | fill << 7);
        set_flags(cpu, kept | (cpu.a & flags_53) | carry_out);
        break;
    }
    case 4:
        decimal_adjust(cpu);
        break;
    case 5:
        cpu.a = static_cast<std::uint8_t>(~cpu.a);
        set_flags(cpu, (cpu.f & (flags_szpv | flag_c)) | (cpu.a & flags_53) | flag_h | flag_n);
        break;
    case 6:
        set_flags(cpu, kept | scf_53 | flag_c);
        break;
    default:
        set_flags(cpu, kept | scf_53 | ((cpu.f & flag_c) != 0 ? flag_h : flag_c));
    }
}

void jump_relative(Z80& cpu, Bus& bus, bool taken)
{
    const std::uint16_t at = cpu.pc;
    const auto displacement = static_cast<std::int8_t>(read_byte(cpu, bus));
    if (taken) {
        bus_idle(bus, at, 5);
        cpu.pc = static_cast<std::uint16_t>(cpu.pc + displacement);
        cpu.memptr = cpu.pc;
    }
}

void call(Z80& cpu, Bus& bus, std::uint16_t address)
{
    push(cpu, bus, cpu.pc);
    cpu.pc = address;
    cpu.memptr = address;
}

// NOP, EX AF,AF', DJNZ, JR and JR cc.
void relative_jumps(Z80& cpu, Bus& bus, int y)
{
    switch (y) {
    case 0:
        break;
    case 1: {
        const std::uint16_t af = word(cpu.a, cpu.f);
        cpu.a = high_byte(cpu.af_alt);
        cpu.f = low_byte(cpu.af_alt);
        cpu.af_alt = af;
        break;
    }
    case 2:
        bus_idle(bus, ir(cpu), 1);
        --cpu.b;
        jump_relative(cpu, bus, cpu.b != 0);
        break;
    case 3:
        jump_relative(cpu, bus, true);
        break;
    default:
        jump_relative(cpu, bus, condition(cpu, y - 4));
    }
}

// LD (BC),A LD A,(BC) LD (DE),A LD A,(DE) LD (nn),HL LD HL,(nn) LD (nn),A LD A,(nn).
void indirect_loads(Z80& cpu, Bus& bus, int p, bool loads, Index index)
{
    if (p == 2) {
        const std::uint16_t address = read_word(cpu, bus);
        cpu.memptr = static_cast<std::uint16_t>(address + 1);
        if (loads) {
            set_hl_of(cpu, index, read_word_at(bus, address));
        } else {
            write_word_at(bus, address, hl_of(cpu, index));
        }
        return;
    }
    const std::uint16_t address = p == 3 ? read_word(cpu, bus) : get_pair(cpu, index, p, false);
    if (loads) {
        cpu.a = bus_read(bus, address);
        cpu.memptr = static_cast<std::uint16_t>(address + 1);
    } else {
        bus_write(bus, address, cpu.a);
        cpu.memptr = word(cpu.a, address + 1);
    }
}

// INC or DEC of a register or of memory at the (HL) operand.
void increment_operand(Z80& cpu, Bus& bus, Index index, int field, bool down)
{
    if (field != 6) {
        std::uint8_t& target = reg(cpu, index, field);
        target = down ? decrement(cpu, target) : increment(cpu, target);
        return;
    }
    const std::uint16_t address = operand_address(cpu, bus, index);
    const std::uint8_t value = bus_read(bus, address);
    bus_idle(bus, address, 1);
    bus_write(bus, address, down ? decrement(cpu, value) : increment(cpu, value));
}

// LD r,n; LD (IX+d),n reads its n before adding the displacement, in 2 T-states.
void load_immediate(Z80& cpu, Bus& bus, Index index, int field)
{
    if (field != 6) {
        reg(cpu, index, field) = read_byte(cpu, bus);
    } else if (index == Index::hl) {
        const std::uint8_t value = read_byte(cpu, bus);
        bus_write(bus, word(cpu.h, cpu.l), value);
    } else {
        const auto displacement = static_cast<std::int8_t>(read_byte(cpu, bus));
        const std::uint16_t at = cpu.pc;
        const std::uint8_t value = read_byte(cpu, bus);
        bus_idle(bus, at, 2);
        cpu.memptr = static_cast<std::uint16_t>(hl_of(cpu, index) + displacement);
        bus_write(bus, cpu.memptr, value);
    }
}

void execute_x0(Z80& cpu, Bus& bus, int y, int z, Index index, std::uint8_t last_q)
{
    const int p = y >> 1;
    const bool q = (y & 1) != 0;
    switch (z) {
    case 0:
        relative_jumps(cpu, bus, y);
        break;
    case 1:
        if (q) {
            bus_idle(bus, ir(cpu), 7);
            set_hl_of(cpu, index,
                      add_words(cpu, hl_of(cpu, index), get_pair(cpu, index, p, false)));
        } else {
            set_pair(cpu, index, p, false, read_word(cpu, bus));
        }
        break;
    case 2:
        indirect_loads(cpu, bus, p, q, index);
        break;
    case 3:
        bus_idle(bus, ir(cpu), 2);
        set_pair(cpu, index, p, false, get_pair(cpu, index, p, false) + (q ? 0xFFFFU : 1U));
        break;
    case 4:
    case 5:
        increment_operand(cpu, bus, index, y, z == 5);
        break;
    case 6:
        load_immediate(cpu, bus, index, y);
        break;
    default:
        accumulator_operation(cpu, y, last_q);
    }
}

// LD r,r', LD r,(HL) and LD (HL),r, whose other register is the plain H or L beside (IX+d).
void load_register(Z80& cpu, Bus& bus, int y, int z, Index index)
{
    if (z == 6) {
        const std::uint8_t value = bus_read(bus, operand_address(cpu, bus, index));
        reg(cpu, Index::hl, y) = value;
    } else if (y == 6) {
        const std::uint16_t address = operand_address(cpu, bus, index);
        bus_write(bus, address, reg(cpu, Index::hl, z));
    } else {
        reg(cpu, index, y) = reg(cpu, index, z);
    }
}

void exchange_stack_top(Z80& cpu, Bus& bus, Index index)
{
    const std::uint16_t above = static_cast<std::uint16_t>(cpu.sp + 1);
    const std::uint8_t low = bus_read(bus, cpu.sp);
    const std::uint8_t high = bus_read(bus, above);
    bus_idle(bus, above, 1);
    bus_write(bus, above, high_of(cpu, index));
    bus_write(bus, cpu.sp, low_of(cpu, index));
    bus_idle(bus, cpu.sp, 2);
    set_hl_of(cpu, index, word(high, low));
    cpu.memptr = word(high, low);
}

void exchange_registers(Z80& cpu)
{
    const std::uint16_t bc = word(cpu.b, cpu.c);
    const std::uint16_t de = word(cpu.d, cpu.e);
    const std::uint16_t hl = word(cpu.h, cpu.l);
    set_pair(cpu, Index::hl, 0, false, cpu.bc_alt);
    set_pair(cpu, Index::hl, 1, false, cpu.de_alt);
    set_pair(cpu, Index::hl, 2, false, cpu.hl_alt);
    cpu.bc_alt = bc;
    cpu.de_alt = de;
    cpu.hl_alt = hl;
}

// POP, RET, EXX, JP (HL) and LD SP,HL.
void pops_and_jumps(Z80& cpu, Bus& bus, int p, bool q, Index index)
{
    if (!q) {
        set_pair(cpu, index, p, true, pop(cpu, bus));
        return;
    }
    switch (p) {
    case 0:
        cpu.pc = pop(cpu, bus);
        cpu.memptr = cpu.pc;
        break;
    case 1:
        exchange_registers(cpu);
        break;
    case 2:
        // JP (HL) takes no address from the bus, and leaves MEMPTR alone.
        cpu.pc = hl_of(cpu, index);
        break;
    default:
        bus_idle(bus, ir(cpu), 2);
        cpu.sp = hl_of(cpu, index);
    }
}

// JP nn, OUT (n),A, IN A,(n), EX (SP),HL, EX DE,HL, DI and EI (and CB, taken apart before).
void jumps_and_ports(Z80& cpu, Bus& bus, int y, Index index)
{
    switch (y) {
    case 0:
        cpu.pc = read_word(cpu, bus);
        cpu.memptr = cpu.pc;
        break;
    case 2: {
        const std::uint8_t port = read_byte(cpu, bus);
        bus_out(bus, word(cpu.a, port), cpu.a);
        cpu.memptr = word(cpu.a, port + 1U);
        break;
    }
    case 3: {
        const std::uint16_t port = word(cpu.a, read_byte(cpu, bus));
        cpu.a = bus_in(bus, port);
        cpu.memptr = static_cast<std::uint16_t>(port + 1);
        break;
    }
    case 4:
        exchange_stack_top(cpu, bus, index);
        break;
    case 5: {
        // EX DE,HL is HL's even under a prefix.
        const std::uint16_t de = word(cpu.d, cpu.e);
        cpu.d = cpu.h;
        cpu.e = cpu.l;
        set_hl_of(cpu, Index::hl, de);
        break;
    }
    case 6:
        cpu.iff1 = false;
        cpu.iff2 = false;
        break;
    default:
        cpu.iff1 = true;
        cpu.iff2 = true;
        cpu.after_ei = true;
    }
}

void execute_x3(Z80& cpu, Bus& bus, int y, int z, Index index)
{
    const int p = y >> 1;
    const bool q = (y & 1) != 0;
    switch (z) {
    case 0:
        bus_idle(bus, ir(cpu), 1);
        if (condition(cpu, y)) {
            cpu.pc = pop(cpu, bus);
            cpu.memptr = cpu.pc;
        }
        break;
    case 1:
        pops_and_jumps(cpu, bus, p, q, index);
        break;
    case 2:
        cpu.memptr = read_word(cpu, bus);
        if (condition(cpu, y)) {
            cpu.pc = cpu.memptr;
        }
        break;
    case 3:
        jumps_and_ports(cpu, bus, y, index);
        break;
    case 4:
    case 5: {
        if (z == 5 && !q) {
            bus_idle(bus, ir(cpu), 1);
            push(cpu, bus, get_pair(cpu, index, p, true));
            break;
        }
        // CALL nn (z 5; the other q 1 opcodes are the prefixes) or CALL cc,nn.
        const std::uint16_t address = read_word(cpu, bus);
        cpu.memptr = address;
        if (z == 5 || condition(cpu, y)) {
            bus_idle(bus, static_cast<std::uint16_t>(cpu.pc - 1), 1);
            call(cpu, bus, address);
        }
        break;
    }
    case 6:
        alu(cpu, y, read_byte(cpu, bus));
        break;
    default:
        bus_idle(bus, ir(cpu), 1);
        call(cpu, bus, static_cast<std::uint16_t>(y * 8));
    }
}

// An unprefixed opcode, or one after DD or FD with HL standing for IX or IY.
void execute_main(Z80& cpu, Bus& bus, std::uint8_t opcode, Index index, std::uint8_t last_q)
{
    const int x = opcode >> 6;
    const int y = (opcode >> 3) & 7;
    const int z = opcode & 7;
    switch (x) {
    case 0:
        execute_x0(cpu, bus, y, z, index, last_q);
        break;
    case 1:
        if (opcode == 0x76) {
            cpu.halted = true;
        } else {
            load_register(cpu, bus, y, z, index);
        }
        break;
    case 2:
        alu(cpu, y, operand(cpu, bus, index, z));
        break;
    default:
        execute_x3(cpu, bus, y, z, index);
    }
}

void execute_cb(Z80& cpu, Bus& bus)
{
    const std::uint8_t opcode = fetch_opcode(cpu, bus);
    const int x = opcode >> 6;
    const int y = (opcode >> 3) & 7;
    const int z = opcode & 7;
    if (z != 6) {
        std::uint8_t& target = reg(cpu, Index::hl, z);
        if (x == 1) {
            test_bit(cpu, y, target, target);
        } else {
            target = bit_operation(cpu, x, y, target);
        }
        return;
    }
    const std::uint16_t address = word(cpu.h, cpu.l);
    const std::uint8_t value = bus_read(bus, address);
    bus_idle(bus, address, 1);
    if (x == 1) {
        test_bit(cpu, y, value, high_byte(cpu.memptr));
    } else {
        bus_write(bus, address, bit_operation(cpu, x, y, value));
    }
}

// DD CB d op or FD CB d op: the opcode comes after the displacement, read as data, not as an
// M1; and every one works on (IX+d), those that name a register other than (HL) copying their
// result to it as well.
void execute_indexed_cb(Z80& cpu, Bus& bus, Index index)
{
    const auto displacement = static_cast<std::int8_t>(read_byte(cpu, bus));
    const std::uint16_t at = cpu.pc;
    const std::uint8_t opcode = read_byte(cpu, bus);
    bus_idle(bus, at, 2);
    const int x = opcode >> 6;
    const int y = (opcode >> 3) & 7;
    const int z = opcode & 7;
    const auto address = static_cast<std::uint16_t>(hl_of(cpu, index) + displacement);
    cpu.memptr = address;
    const std::uint8_t value = bus_read(bus, address);
    bus_idle(bus, address, 1);
    if (x == 1) {
        test_bit(cpu, y, value, high_byte(address));
        return;
    }
    const std::uint8_t result = bit_operation(cpu, x, y, value);
    bus_write(bus, address, result);
    if (z != 6) {
        reg(cpu, Index::hl, z) = result;
    }
}

// A DD or FD prefix and what follows it. Another DD or FD, or an ED, takes over from it: it ends
// the step as an instruction of its own.
void execute_indexed(Z80& cpu, Bus& bus, Index index, std::uint8_t last_q)
{
    const std::uint8_t next = bus.memory[cpu.pc];
    if (next == 0xDD || next == 0xFD || next == 0xED) {
        cpu.after_prefix = true;
        cpu.q = last_q; // a prefix works out no flags: Q waits for the instruction it begins
        return;
    }
    const std::uint8_t opcode = fetch_opcode(cpu, bus);
    if (opcode == 0xCB) {
        execute_indexed_cb(cpu, bus, index);
    } else {
        execute_main(cpu, bus, opcode, index, last_q);
    }
}

// The flags that a repeating block instruction leaves as it goes back for another round: flags
// 3 and 5 from the instruction's address, where PC now is.
void repeat_block(Z80& cpu, Bus& bus, std::uint16_t address)
{
    bus_idle(bus, address, 5);
    cpu.pc = static_cast<std::uint16_t>(cpu.pc - 2);
    cpu.memptr = static_cast<std::uint16_t>(cpu.pc + 1);
    set_flags(cpu, (cpu.f & ~flags_53) | (high_byte(cpu.pc) & flags_53));
}

void load_block(Z80& cpu, Bus& bus, int step, bool repeats)
{
    const std::uint16_t from = word(cpu.h, cpu.l);
    const std::uint16_t to = word(cpu.d, cpu.e);
    const std::uint8_t value = bus_read(bus, from);
    bus_write(bus, to, value);
    bus_idle(bus, to, 2);
    set_pair(cpu, Index::hl, 2, false, from + step);
    set_pair(cpu, Index::hl, 1, false, to + step);
    const auto count = static_cast<std::uint16_t>(word(cpu.b, cpu.c) - 1);
    set_pair(cpu, Index::hl, 0, false, count);
    const unsigned sum = value + cpu.a;
    set_flags(cpu, (cpu.f & (flag_s | flag_z | flag_c)) | (count != 0 ? flag_pv : 0) |
                       (sum & flag_3) | ((sum << 4) & flag_5));
    if (repeats && count != 0) {
        repeat_block(cpu, bus, to);
    }
}

void compare_block(Z80& cpu, Bus& bus, int step, bool repeats)
{
    const std::uint16_t from = word(cpu.h, cpu.l);
    const std::uint8_t value = bus_read(bus, from);
    bus_idle(bus, from, 5);
    const auto result = static_cast<std::uint8_t>(cpu.a - value);
    const unsigned half = (cpu.a ^ value ^ result) & flag_h;
    const unsigned adjusted = result - (half >> 4);
    set_pair(cpu, Index::hl, 2, false, from + step);
    const auto count = static_cast<std::uint16_t>(word(cpu.b, cpu.c) - 1);
    set_pair(cpu, Index::hl, 0, false, count);
    cpu.memptr = static_cast<std::uint16_t>(cpu.memptr + step);
    set_flags(cpu, (cpu.f & flag_c) | (result & flag_s) | (result == 0 ? flag_z : 0) | half |
                       (count != 0 ? flag_pv : 0) | flag_n | (adjusted & flag_3) |
                       ((adjusted << 4) & flag_5));
    if (repeats && count != 0 && result != 0) {
        repeat_block(cpu, bus, from);
    }
}

// The flags of INI, OUTI and the rest: from B as DEC B sets them, but H and C from the byte
// moved plus added (C + 1 or C - 1 for the input, L for the output), P from that sum and B.
void set_io_block_flags(Z80& cpu, std::uint8_t value, unsigned added)
{
    const unsigned sum = value + (added & 0xFF);
    set_flags(cpu, sz53(cpu.b) | ((value & 0x80) != 0 ? flag_n : 0) |
                       (sum > 0xFF ? flag_h | flag_c : 0) | parity((sum & 7) ^ cpu.b));
}

// As an input or output block instruction goes back for another round, the chip works on B
// again in the extra cycle, and the parity and half carry of that stay in the flags.
void repeat_io_block(Z80& cpu, Bus& bus, std::uint16_t address, std::uint8_t value)
{
    repeat_block(cpu, bus, address);
    unsigned flags = cpu.f;
    if ((flags & flag_c) != 0) {
        const bool down = (value & 0x80) != 0;
        const unsigned b = down ? cpu.b - 1U : cpu.b + 1U;
        flags ^= parity(b & 7) ^ flag_pv;
        const bool half = (cpu.b & 0x0F) == (down ? 0x00 : 0x0F);
        flags = (flags & ~unsigned{flag_h}) | (half ? flag_h : 0);
    } else {
        flags ^= parity(cpu.b & 7U) ^ flag_pv;
    }
    set_flags(cpu, flags);
}

void input_block(Z80& cpu, Bus& bus, int step, bool repeats)
{
    bus_idle(bus, ir(cpu), 1);
    const std::uint16_t port = word(cpu.b, cpu.c);
    const std::uint8_t value = bus_in(bus, port);
    cpu.memptr = static_cast<std::uint16_t>(port + step);
    const std::uint16_t to = word(cpu.h, cpu.l);
    bus_write(bus, to, value);
    --cpu.b;
    set_pair(cpu, Index::hl, 2, false, to + step);
    set_io_block_flags(cpu, value, cpu.c + step);
    if (repeats && cpu.b != 0) {
        repeat_io_block(cpu, bus, to, value);
    }
}

// The output goes to the port of B already counted down.
void output_block(Z80& cpu, Bus& bus, int step, bool repeats)
{
    bus_idle(bus, ir(cpu), 1);
    const std::uint16_t from = word(cpu.h, cpu.l);
    const std::uint8_t value = bus_read(bus, from);
    --cpu.b;
    const std::uint16_t port = word(cpu.b, cpu.c);
    bus_out(bus, port, value);
    cpu.memptr = static_cast<std::uint16_t>(port + step);
    set_pair(cpu, Index::hl, 2, false, from + step);
    set_io_block_flags(cpu, value, cpu.l);
    if (repeats && cpu.b != 0) {
        repeat_io_block(cpu, bus, port, value);
    }
}

// LDI CPI INI OUTI (y 4), LDD CPD IND OUTD (5), and their repeating forms (6 and 7).
void block_instruction(Z80& cpu, Bus& bus, int y, int z)
{
    const int step = (y & 1) != 0 ? -1 : 1;
    const bool repeats = y >= 6;
    switch (z) {
    case 0:
        load_block(cpu, bus, step, repeats);
        break;
    case 1:
        compare_block(cpu, bus, step, repeats);
        break;
    case 2:
        input_block(cpu, bus, step, repeats);
        break;
    default:
        output_block(cpu, bus, step, repeats);
    }
}

// RRD (y 4) and RLD (5): A's low digit and the two of (HL) turned round by a digit.
void rotate_digits(Z80& cpu, Bus& bus, int y)
{
    const std::uint16_t address = word(cpu.h, cpu.l);
    const std::uint8_t value = bus_read(bus, address);
    bus_idle(bus, address, 4);
    const unsigned digit = cpu.a & 0x0FU;
    const unsigned written = y == 4 ? digit << 4 | value >> 4 : value << 4 | digit;
    cpu.a = static_cast<std::uint8_t>((cpu.a & 0xF0) | (y == 4 ? value & 0x0F : value >> 4));
    bus_write(bus, address, static_cast<std::uint8_t>(written));
    cpu.memptr = static_cast<std::uint16_t>(address + 1);
    set_flags(cpu, (cpu.f & flag_c) | sz53p(cpu.a));
}

// LD I,A LD R,A LD A,I LD A,R RRD RLD, and two that do nothing.
void special_registers(Z80& cpu, Bus& bus, int y)
{
    if (y >= 4) {
        if (y < 6) {
            rotate_digits(cpu, bus, y);
        }
        return;
    }
    bus_idle(bus, ir(cpu), 1);
    switch (y) {
    case 0:
        cpu.i = cpu.a;
        break;
    case 1:
        cpu.r = cpu.a;
        cpu.r7 = cpu.a & 0x80;
        break;
    default:
        cpu.a = y == 2 ? cpu.i : static_cast<std::uint8_t>((cpu.r & 0x7F) | cpu.r7);
        set_flags(cpu, (cpu.f & flag_c) | sz53(cpu.a) | (cpu.iff2 ? flag_pv : 0));
    }
}

// IN r,(C), OUT (C),r, the 16-bit arithmetic and loads, NEG, RETN, IM and the loads of I and R;
// each of them in every row of the table, the undocumented mirrors included.
void execute_ed_x1(Z80& cpu, Bus& bus, int y, int z)
{
    const int p = y >> 1;
    const bool q = (y & 1) != 0;
    const std::uint16_t bc = word(cpu.b, cpu.c);
    switch (z) {
    case 0: {
        // IN F,(C) (y 6) only sets the flags.
        const std::uint8_t value = bus_in(bus, bc);
        cpu.memptr = static_cast<std::uint16_t>(bc + 1);
        set_flags(cpu, (cpu.f & flag_c) | sz53p(value));
        if (y != 6) {
            reg(cpu, Index::hl, y) = value;
        }
        break;
    }
    case 1:
        // OUT (C),0 (y 6): an NMOS chip puts 0 on the data bus.
        bus_out(bus, bc, y == 6 ? 0 : reg(cpu, Index::hl, y));
        cpu.memptr = static_cast<std::uint16_t>(bc + 1);
        break;
    case 2:
        bus_idle(bus, ir(cpu), 7);
        set_pair(
            cpu, Index::hl, 2, false,
            add_words_with_carry(cpu, word(cpu.h, cpu.l), get_pair(cpu, Index::hl, p, false), !q));
        break;
    case 3: {
        const std::uint16_t address = read_word(cpu, bus);
        cpu.memptr = static_cast<std::uint16_t>(address + 1);
        if (q) {
            set_pair(cpu, Index::hl, p, false, read_word_at(bus, address));
        } else {
            write_word_at(bus, address, get_pair(cpu, Index::hl, p, false));
        }
        break;
    }
    case 4: {
        const std::uint8_t value = cpu.a;
        cpu.a = 0;
        cpu.a = subtract(cpu, value, 0);
        break;
    }
    case 5:
        // RETI as well as RETN brings IFF1 back from IFF2.
        cpu.iff1 = cpu.iff2;
        cpu.pc = pop(cpu, bus);
        cpu.memptr = cpu.pc;
        break;
    case 6:
        // The rows of IM 0 and the undefined "IM 0/1" both give mode 0.
        cpu.im = static_cast<std::uint8_t>((y & 3) < 2 ? 0 : (y & 3) - 1);
        break;
    default:
        special_registers(cpu, bus, y);
    }
}

// The rest of the ED table does nothing in 8 T-states.
void execute_ed(Z80& cpu, Bus& bus)
{
    const std::uint8_t opcode = fetch_opcode(cpu, bus);
    const int x = opcode >> 6;
    const int y = (opcode >> 3) & 7;
    const int z = opcode & 7;
    if (x == 1) {
        execute_ed_x1(cpu, bus, y, z);
    } else if (x == 2 && y >= 4 && z <= 3) {
        block_instruction(cpu, bus, y, z);
    }
}

// An interrupt's call: the address goes in the latch as a CALL's does.
void interrupt_call(Z80& cpu, Bus& bus, std::uint16_t address)
{
    bus_idle(bus, ir(cpu), 1);
    call(cpu, bus, address);
}

} // namespace

void z80_reset(Z80& cpu)
{
    cpu = Z80{};
    for (std::uint8_t* half : {&cpu.a, &cpu.f, &cpu.b, &cpu.c, &cpu.d, &cpu.e, &cpu.h, &cpu.l,
                               &cpu.ixh, &cpu.ixl, &cpu.iyh, &cpu.iyl}) {
        *half = 0xFF;
    }
    cpu.af_alt = 0xFFFF;
    cpu.bc_alt = 0xFFFF;
    cpu.de_alt = 0xFFFF;
    cpu.hl_alt = 0xFFFF;
    cpu.sp = 0xFFFF;
}

void z80_step(Z80& cpu, Bus& bus)
{
    cpu.after_ei = false;
    cpu.after_prefix = false;
    const std::uint8_t last_q = cpu.q;
    cpu.q = 0;
    if (cpu.halted) {
        bus_fetch(bus, cpu.pc);
        ++cpu.r;
        return;
    }
    const std::uint8_t opcode = fetch_opcode(cpu, bus);
    switch (opcode) {
    case 0xCB:
        execute_cb(cpu, bus);
        break;
    case 0xDD:
        execute_indexed(cpu, bus, Index::ix, last_q);
        break;
    case 0xED:
        execute_ed(cpu, bus);
        break;
    case 0xFD:
        execute_indexed(cpu, bus, Index::iy, last_q);
        break;
    default:
        execute_main(cpu, bus, opcode, Index::hl, last_q);
    }
}

bool z80_interrupt(Z80& cpu, Bus& bus)
{
    if (!cpu.iff1 || cpu.after_ei || cpu.after_prefix) {
        return false;
    }
    cpu.halted = false;
    cpu.iff1 = false;
    cpu.iff2 = false;
    cpu.q = 0;
    ++cpu.r;
    // The acknowledge: an M1 at PC with two wait states, which reads the bus's 0xFF.
    bus_cycle(bus, cpu.pc, 6);
    if (cpu.im != 2) {
        interrupt_call(cpu, bus, 0x38);
        return true;
    }
    bus_idle(bus, ir(cpu), 1);
    push(cpu, bus, cpu.pc);
    cpu.pc = read_word_at(bus, word(cpu.i, 0xFF));
    cpu.memptr = cpu.pc;
    return true;
}

bool z80_nmi(Z80& cpu, Bus& bus)
{
    if (cpu.after_prefix) {
        return false;
    }
    cpu.halted = false;
    cpu.iff1 = false;
    cpu.q = 0;
    ++cpu.r;
    // An M1 whose opcode the chip ignores.
    bus_fetch(bus, cpu.pc);
    interrupt_call(cpu, bus, 0x66);
    return true;
}
