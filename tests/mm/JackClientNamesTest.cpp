// The names of Velorin's JACK clients: the one each asks for in turn, and which names are a
// Velorin's (a virtual port's name is in use when one of them offers it).
#include "mm/JackClient.h"

#include <gtest/gtest.h>

#include <string>

TEST(JackClientNames, GoVelorinThenNumberedAsJackdNumbersThem) {
    EXPECT_EQ(mm::jack::VelorinClientName(0), "velorin");
    EXPECT_EQ(mm::jack::VelorinClientName(1), "velorin-01");
    EXPECT_EQ(mm::jack::VelorinClientName(9), "velorin-09");
    EXPECT_EQ(mm::jack::VelorinClientName(10), "velorin-10");
    EXPECT_EQ(mm::jack::VelorinClientName(99), "velorin-99");
}

TEST(JackClientNames, AVelorinsIsVelorinOrVelorinDashDigits) {
    const struct {
        std::string name;
        bool velorins;
    } cases[] = {
        {"velorin", true},        {"velorin-01", true},
        {"velorin-99", true},     {"velorin-7", true},
        {"velorin-", false},      {"velorin-receiver", false}, // another program named after it
        {"velorin-01-01", false}, {"velorin-0a", false},
        {"Velorin", false},       {"velorinx", false},
        {"xvelorin", false},      {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mm::jack::IsVelorinClientName(c.name), c.velorins) << '"' << c.name << '"';
}
