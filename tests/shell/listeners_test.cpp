// The Linux room's reading of the kernel's socket tables; the live tables are
// read by the dev build's server check (tests/host/config_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux/proc_net_tcp.hpp"

namespace {

TEST(ProcNetTcp, ListeningSocketsFromTheKernelTable) {
    // Two listeners (one on 127.0.0.1:1420 of uid 1000, one on 0.0.0.0:8080 of root) and an
    // established connection on 1420, which is no listener.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:058C 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 41234 1 "
        "0 100 0 0 10 0\n"
        "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 999 1 0 "
        "100 0 0 10 0\n"
        "   2: 0100007F:058C 0100007F:D2A4 01 00000000:00000000 00:00000000 00000000  1000        0 41300 1 "
        "0 20 4 30 10 -1\n"
        "   3: garbage\n";
    const std::string six =
        "  sl  local_address                         remote_address                        st tx_queue "
        "rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:058C 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 "
        "00:00000000 00000000  1001        0 5555 1 0 100 0 0 10 0\n";
    using L = shell::TcpListener;
    EXPECT_EQ(shell::proc::parse_tcp_table(table), (std::vector<L>{{1420, 1000, 41234}, {8080, 0, 999}}));
    EXPECT_EQ(shell::proc::parse_tcp_table(six), (std::vector<L>{{1420, 1001, 5555}}));
    EXPECT_EQ(shell::proc::parse_tcp_table(""), std::vector<L>{});
}

}  // namespace
