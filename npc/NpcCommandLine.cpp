#include "npc/NpcCommandLine.h"

#include <cstdlib>
#include <cstring>

#include "npc/NpcLog.h"
#include "server/shared/JoinTerms.h"

namespace velt {

namespace {

char* OptionBuffer(NpcCommandLine& out, char letter) {
    switch (letter) {
        case 'h': return out.host;
        case 'p': return out.port;
        case 'n': return out.name;
        case 'm': return out.mode;
        case 'z': return out.password;
        default: return nullptr;
    }
}

bool EndsValue(char c) { return c == '\0' || c == ' ' || c == '-' || c == '/'; }

}  // namespace

void JoinNpcArguments(int argc, const char* const* argv, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) return;
    size_t used = 0;
    out[0] = '\0';
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        const char* arg = argv[i] != nullptr ? argv[i] : "";
        for (const char* p = arg; *p != '\0' && used + 1 < outSize; ++p) out[used++] = *p;
        if (used + 1 < outSize) out[used++] = ' ';
    }
    out[used] = '\0';
}

void ParseNpcCommandLine(const char* line, NpcCommandLine& out) {
    out = NpcCommandLine{};
    if (line == nullptr) return;
    NpcLog("%s", line);
    const size_t length = std::strlen(line);
    size_t i = 0;
    while (i < length) {
        if (line[i] != '-' && line[i] != '/') {
            ++i;
            continue;
        }
        if (i + 1 >= length) break;
        char* value = OptionBuffer(out, line[i + 1]);
        if (value == nullptr) {
            // Only a word of its own is an option: the '-' of Bot-1 just ends the name.
            if ((i == 0 || line[i - 1] == ' ') && out.unknown[0] == '\0') {
                size_t n = 0;
                for (size_t p = i; p < length && line[p] != ' ' && n < kNpcOptionMax; ++p)
                    out.unknown[n++] = line[p];
                out.unknown[n] = '\0';
            }
            i += 2;
            continue;
        }
        size_t p = i + 2;
        while (p < length && line[p] == ' ') ++p;
        size_t n = 0;
        while (p < length && !EndsValue(line[p])) {
            // A value beyond the buffer keeps its first characters.
            if (n < kNpcOptionMax) value[n++] = line[p];
            ++p;
        }
        value[n] = '\0';
        // The value is scanned again; it holds no '-' or '/', so nothing in it starts an option.
        i += 3;
    }
}

std::string NpcCommandLineProblem(const NpcCommandLine& line) {
    if (line.unknown[0] != '\0') return std::string("unknown option ") + line.unknown;
    const struct {
        const char* value;
        const char* option;
    } needed[] = {
        {line.host, "-h host"}, {line.port, "-p port"}, {line.name, "-n name"}, {line.mode, "-m npcmode"}};
    for (const auto& n : needed)
        if (n.value[0] == '\0') return std::string("missing ") + n.option;
    // Digits only, 1 to 65535: anything else would send the bot to some other port.
    const size_t digits = std::strspn(line.port, "0123456789");
    if (line.port[digits] != '\0' || digits > 5 || std::atoi(line.port) < 1 || std::atoi(line.port) > 65535)
        return std::string("-p ") + line.port + " is no port number (1 to 65535)";
    return {};
}

void TakeNpcPassword(NpcCommandLine& line) {
    char* value = std::getenv(kNpcPasswordVariable);
    if (value == nullptr) return;
    if (line.password[0] == '\0') {
        // A password beyond the buffer keeps its first characters, as one given with -z does.
        size_t n = 0;
        for (; value[n] != '\0' && n < kNpcOptionMax; ++n) line.password[n] = value[n];
        line.password[n] = '\0';
    }
    std::memset(value, 0, std::strlen(value));
    unsetenv(kNpcPasswordVariable);
}

uint16_t NpcPortFromText(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Only the value modulo 65536 matters, so the digits are accumulated in 16 bits and a long
    // text cannot overflow.
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = (value * 10u + uint32_t(*p - '0')) & 0xFFFFu;
        ++p;
    }
    if (negative) value = (0x10000u - value) & 0xFFFFu;
    return uint16_t(value);
}

}  // namespace velt
