#pragma once

// What the crowd benchmarks read about a server running in a process of its own, from the outside:
// a free loopback port for it, the datagrams the kernel dropped on its socket, the processor time
// of each of its threads and its memory, all from /proc.

#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace velt::bench {

// A free UDP port on loopback (free when asked; the server binds it a moment later).
inline uint16_t FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0)
        port = ntohs(at.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// The kernel's count of datagrams dropped on the UDP socket bound to the port; -1 when none is.
inline long long SocketDrops(uint16_t port) {
    std::ifstream udp("/proc/net/udp");
    std::string line;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", unsigned(port));
    std::getline(udp, line);
    while (std::getline(udp, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0) continue;
        std::string last, field;
        while (fields >> field) last = field;
        return std::atoll(last.c_str());
    }
    return -1;
}

// User plus system time from a /proc stat file (a process's or one thread's), in seconds.
inline double StatCpuSeconds(const std::string& path) {
    std::ifstream stat(path);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: the fields start after its last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && (fields >> field); ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

inline double ProcessCpuSeconds(pid_t pid) {
    return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
}

// Processor seconds of every thread of the process so far, by thread id.
inline std::map<int, double> ThreadCpuSeconds(pid_t pid) {
    std::map<int, double> threads;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (tasks == nullptr) return threads;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        threads[std::atoi(task->d_name)] = StatCpuSeconds(dir + "/" + task->d_name + "/stat");
    }
    closedir(tasks);
    return threads;
}

// A server's processor time between two readings of ThreadCpuSeconds: its main thread (the one
// whose id is the process's), its busiest other thread (the network thread, which serves every
// connection) and the rest together.
struct ServerCpu {
    double main = 0.0, network = 0.0, others = 0.0;
};

inline ServerCpu SplitServerCpu(pid_t pid, const std::map<int, double>& before,
                                const std::map<int, double>& after) {
    ServerCpu cpu;
    for (const auto& [tid, seconds] : after) {
        const auto earlier = before.find(tid);
        const double spent = seconds - (earlier != before.end() ? earlier->second : 0.0);
        if (tid == pid) {
            cpu.main = spent;
        } else if (spent > cpu.network) {
            cpu.others += cpu.network;
            cpu.network = spent;
        } else {
            cpu.others += spent;
        }
    }
    return cpu;
}

// Resident memory of the process now and at its peak, in MiB.
struct Memory {
    double residentMb = 0.0, peakMb = 0.0;
};

inline Memory ReadMemory(pid_t pid) {
    Memory memory;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) memory.residentMb = std::atof(line.c_str() + 6) / 1024.0;
        if (line.rfind("VmHWM:", 0) == 0) memory.peakMb = std::atof(line.c_str() + 6) / 1024.0;
    }
    return memory;
}

// A socket per simulated client.
inline void RaiseFileLimit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

}  // namespace velt::bench
