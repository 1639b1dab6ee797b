// The verifier's verdicts against ground truth: a sweep of N controller and Note On messages
// (20,000 by default, one a millisecond) with a seeded plan of mixed faults (1 % by default)
// fed to the real matcher, no device; prints the confusion matrix of true verdicts against
// given ones, the false verdicts on untouched messages and the isolated faults judged right.
#include "FaultPlan.h"
#include "verify/Matcher.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace velorin::test;

namespace {

void Usage() {
    std::fprintf(stderr, "usage: velorin_verify_truth_bench [--count N] [--rate R] [--seed S] "
                         "[--interval MS] [--kinds drop,change,...]\n");
}

} // namespace

// Every option takes a value. The defaults are 20,000 messages, a 1 % fault rate and one message a
// millisecond.
int main(int argc, char** argv) {
    size_t count = 20000;
    TFaultPlanSettings settings;
    settings.Rate = 0.01;
    settings.IntervalMs = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, with no value after it, is refused before its name is checked.
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        if (arg == "--count")
            count = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--rate")
            settings.Rate = std::strtod(argv[++i], nullptr);
        else if (arg == "--seed")
            settings.Seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--interval")
            settings.IntervalMs = std::strtod(argv[++i], nullptr);
        else if (arg == "--kinds") {
            // The trailing comma makes the last name end in a comma like the others: "drop,change"
            // becomes "drop,change," and yields "drop", then "change". An empty name, as in
            // "drop,,change", matches no kind and is refused.
            const std::string names = std::string(argv[++i]) + ",";
            for (size_t from = 0, comma; (comma = names.find(',', from)) != std::string::npos;
                 from = comma + 1) {
                const std::string name = names.substr(from, comma - from);
                bool known = false;
                for (TFaultKind kind : AllFaultKinds())
                    if (name == FaultKindName(kind)) {
                        settings.Kinds.push_back(kind);
                        known = true;
                    }
                if (!known) {
                    std::fprintf(stderr, "velorin_verify_truth_bench: no fault %s\n", name.c_str());
                    return 2;
                }
            }
        } else {
            Usage();
            return 2;
        }
    }
    // 320,000 messages at 1 ms are 320 s of planned time.
    if (count > 320000 || settings.IntervalMs < 1) {
        std::fprintf(stderr, "velorin_verify_truth_bench: at most 320,000 messages, 1 ms apart "
                             "or more\n");
        return 2;
    }

    const TFaultPlan plan(settings, NoteOnAndControllerSweep(count));
    // Each leaves the path a tenth to 45 hundredths of an interval after its due time.
    std::mt19937_64 random(settings.Seed);
    std::uniform_real_distribution<double> share(0.1, 0.45);
    std::vector<double> latency(plan.size());
    for (double& l : latency)
        l = share(random) * settings.IntervalMs;
    const std::vector<TDelivery> deliveries = PlanDeliveries(plan, latency);
    const TGroundTruth truth = TruthOf(plan, deliveries);

    const TVerifyTime start = TVerifyClock::now();
    // Turns a time in milliseconds from the start into a point on the matcher's clock.
    const auto at = [&](double ms) {
        return start + std::chrono::duration_cast<TVerifyClock::duration>(
                           std::chrono::duration<double, std::milli>(ms));
    };
    TVerifyOptions options;
    // The cast keeps only whole milliseconds: a 1.5 ms interval becomes 1 ms.
    options.Interval = std::chrono::milliseconds(int64_t(settings.IntervalMs));
    options.Timeout = std::chrono::milliseconds(int64_t(settings.TimeoutMs));
    TVerifyMatcher matcher(options);
    for (size_t k = 0; k < plan.size(); ++k) {
        TExpected e;
        // The channel is the low four bits of the status byte.
        e.Channel = plan.Messages()[k][0] & 0x0F;
        e.Data1 = plan.Messages()[k][1];
        e.Data2 = plan.Messages()[k][2];
        e.Bytes = plan.Messages()[k];
        e.Due = at(plan.DueMs(k));
        // Deadline and HandedOver are both set 5 ms before the due time.
        e.Deadline = e.HandedOver = at(plan.DueMs(k) - 5);
        matcher.Expect(e);
    }
    const auto began = std::chrono::steady_clock::now();
    for (const TDelivery& d : deliveries) {
        // A negative Message marks a message the plan inserted, found by Insert.
        const TBytes bytes =
            d.Message < 0 ? plan.Inserts()[d.Insert] : plan.Delivered(size_t(d.Message));
        // Polling at each arrival's time first lets the matcher settle whatever fell due before
        // the message arrives.
        matcher.Poll(at(d.OutMs));
        matcher.Arrive(bytes, d.Fault == TFaultKind::Cut, at(d.OutMs));
    }
    // A last poll 10^6 ms past the end leaves every expectation time to settle.
    matcher.Poll(at(plan.DueMs(plan.size()) + 1e6));
    // Times only the matching loop, not the planning or the judging.
    const double matchSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    std::vector<TJudgedRow> rows;
    for (const TVerifyRow& row : matcher.Rows())
        rows.push_back(
            {row.Index, RowVerdictOfKey(VerdictKey(row.Verdict)), row.Received, row.Cut});
    const TJudgement j = Judge(plan, deliveries, truth, rows);

    const auto kinds = plan.KindCounts();
    std::printf("messages        %zu, %.0f ms apart, seed %llu, %.1f %% faults asked:", count,
                settings.IntervalMs, static_cast<unsigned long long>(settings.Seed),
                settings.Rate * 100);
    for (size_t kind = 1; kind < kFaultKinds; ++kind)
        std::printf(" %s %zu", FaultKindName(TFaultKind(kind)), kinds[kind]);
    std::printf("\nmatching        %.3f s\n\n%s\n", matchSeconds, j.ConfusionText().c_str());
    std::printf("%s", j.FiguresText().c_str());
    // Exits 0 only when no untouched message got a false verdict and every isolated fault was
    // judged right.
    return j.UntouchedFalse == 0 && j.IsolatedRight == j.Isolated ? 0 : 1;
}
