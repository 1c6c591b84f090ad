#include "support/game_tape.h"

#include <algorithm>

Basic& Basic::operator<<(std::uint8_t keyword)
{
    bytes.push_back(keyword);
    return *this;
}

Basic& Basic::operator<<(const char* text)
{
    for (const char* c = text; *c != '\0'; ++c) {
        bytes.push_back(static_cast<std::uint8_t>(*c));
    }
    return *this;
}

Basic& Basic::number(std::uint32_t value)
{
    *this << std::to_string(value).c_str();
    bytes.insert(bytes.end(), {0x0E, 0x00, 0x00, static_cast<std::uint8_t>(value),
                               static_cast<std::uint8_t>(value >> 8), 0x00});
    return *this;
}

Basic& Basic::val(std::uint32_t value)
{
    return *this << basic::val << "\"" << std::to_string(value).c_str() << "\"";
}

Bytes basic_line(std::uint16_t number, const Basic& body)
{
    const std::size_t length = body.bytes.size() + 1;
    Bytes line(4 + length);
    line[0] = static_cast<std::uint8_t>(number >> 8);
    line[1] = static_cast<std::uint8_t>(number);
    line[2] = static_cast<std::uint8_t>(length);
    line[3] = static_cast<std::uint8_t>(length >> 8);
    std::copy(body.bytes.begin(), body.bytes.end(), line.begin() + 4);
    line.back() = 0x0D;
    return line;
}

namespace
{

Bytes tap_block(std::uint8_t flag, const Bytes& data)
{
    const std::size_t length = data.size() + 2;
    Bytes block(2 + length);
    block[0] = static_cast<std::uint8_t>(length);
    block[1] = static_cast<std::uint8_t>(length >> 8);
    block[2] = flag;
    std::copy(data.begin(), data.end(), block.begin() + 3);
    std::uint8_t check = 0;
    for (std::size_t at = 2; at + 1 < block.size(); ++at) {
        check ^= block[at];
    }
    block.back() = check;
    return block;
}

void add_word(Bytes& bytes, std::size_t word)
{
    bytes.push_back(static_cast<std::uint8_t>(word));
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
}

} // namespace

Bytes header_block(std::uint8_t type, const std::string& name, std::size_t length,
                   std::uint16_t first, std::uint16_t second)
{
    Bytes header = {type};
    std::string padded = name;
    padded.resize(10, ' ');
    header.insert(header.end(), padded.begin(), padded.end());
    add_word(header, length);
    add_word(header, first);
    add_word(header, second);
    return tap_block(0x00, header);
}

Bytes data_block(const Bytes& data)
{
    return tap_block(0xFF, data);
}

Bytes tzx_of(const Bytes& tap, std::uint8_t on_48k)
{
    Bytes tzx = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
    tzx.insert(tzx.end(), {0x30, 4, 'g', 'a', 'm', 'e'});
    tzx.insert(tzx.end(), {0x32, 8, 0, 1, 0x00, 5, 'G', 'a', 'm', 'e', '!'});
    tzx.insert(tzx.end(), {0x33, 1, 0, 1, on_48k});
    tzx.insert(tzx.end(), {0x21, 4, 'g', 'a', 'm', 'e', 0x31, 2, 2, 'h', 'i'});
    for (std::size_t at = 0; at < tap.size();) {
        const std::size_t length = tap[at] | static_cast<std::size_t>(tap[at + 1]) << 8;
        tzx.insert(tzx.end(), {0x10, 0xE8, 0x03});
        tzx.insert(tzx.end(), tap.begin() + static_cast<long>(at),
                   tap.begin() + static_cast<long>(at + 2 + length));
        at += 2 + length;
    }
    tzx.insert(tzx.end(), {0x22, 0x20, 0xF4, 0x01});
    return tzx;
}
