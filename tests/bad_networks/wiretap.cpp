// Prints "ready", and then every IPv4 packet that enters its network namespace as one line of hex.
// It ends when its standard input does.

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

int main() {
    const int tap = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    if (tap < 0) {
        std::perror("wiretap");
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::puts("ready");

    // The input only counts once no packet is waiting.
    pollfd sources[] = {{tap, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    while (poll(sources, 2, -1) > 0 && sources[0].revents != 0) {
        uint8_t packet[ETH_DATA_LEN];
        const ssize_t size = recv(tap, packet, sizeof packet, 0);
        if (size < 0) return 1;
        for (ssize_t i = 0; i < size; ++i) std::printf("%02x", packet[i]);
        std::putchar('\n');
    }
    return 0;
}
