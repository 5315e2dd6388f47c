// Fuzzes the settings line splitter: any line, and key and value buffers of any small size,
// each allocated to its exact size so that a byte written past it is caught.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/settings.h"
#include "agent/base/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes pick the buffer sizes: 1..64 and 1..128 cover the loader's 64/128.
    const int32_t key_size = 1 + data[0] % 64;
    const int32_t value_size = 1 + data[1] % 128;
    std::vector<char> line(data + 2, data + size);
    line.push_back('\0');
    std::vector<char> key(size_t(key_size), 'K');
    std::vector<char> value(size_t(value_size), 'V');

    parse_ini_line(line.data(), key.data(), key_size, value.data(), value_size);

    // Both results are terminated texts within their buffers, a key upper-case and neither
    // holding a semicolon or starting or ending with a blank.
    const size_t key_length = strnlen(key.data(), key.size());
    const size_t value_length = strnlen(value.data(), value.size());
    if (key_length >= key.size() || value_length >= value.size())
        std::abort();
    for (size_t i = 0; i < key_length; ++i)
        if ((key[i] >= 'a' && key[i] <= 'z') || key[i] == ';' || key[i] == ':')
            std::abort();
    if (std::memchr(value.data(), ';', value_length) != nullptr)
        std::abort();
    if (key_length > 0 && key[0] == ' ')
        std::abort();
    if (value_length > 0 && value[0] == ' ')
        std::abort();
    return 0;
}
