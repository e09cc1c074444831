// relay [address [port]]
//
// Prints the port it listens on, then takes commands from its standard input, one a line, and ends
// when that does, so it never outlives the program that started it:
//
//   loss <percent>   delay <ms>   jitter <ms>   limit <bit/s, or 0>   silent <1 or 0>   counts
//
// Each command is answered, once it holds, with the binds, unbinds, forwarded and dropped packets
// so far.

#include <iostream>
#include <sstream>

#include "host/relay/relay.h"

namespace {

bool obey(const std::string& line, host::Relay::Conditions& conditions) {
    std::istringstream words{line};
    std::string command;
    int value = 0;
    words >> command;
    if (command == "counts") return true;
    if (!(words >> value) || value < 0) return false;

    if (command == "loss") {
        conditions.loss_percent = value;
    } else if (command == "delay") {
        conditions.delay = std::chrono::milliseconds{value};
    } else if (command == "jitter") {
        conditions.jitter = std::chrono::milliseconds{value};
    } else if (command == "limit") {
        conditions.limit_bits_per_second = value;
    } else if (command == "silent") {
        conditions.silent = value != 0;
    } else {
        return false;
    }
    return true;
}

void serve(host::Relay& relay) {
    std::cout << relay.port() << std::endl;
    host::Relay::Conditions conditions;
    for (std::string line; std::getline(std::cin, line);) {
        if (!obey(line, conditions)) throw std::invalid_argument{"no such command: " + line};
        relay.set_conditions(conditions);
        const auto [binds, unbinds, forwarded, dropped] = relay.counts();
        std::cout << binds << ' ' << unbinds << ' ' << forwarded << ' ' << dropped << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        host::Relay::Options options;
        if (argc > 1) options.address = argv[1];
        if (argc > 2) options.port = static_cast<uint16_t>(std::stoi(argv[2]));
        host::Relay relay{options};
        serve(relay);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "relay: " << error.what() << '\n';
        return 1;
    }
}
