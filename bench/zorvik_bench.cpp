// zorvik_bench: load through the relay server over loopback, and the same
// load through a trivial forwarder of its own, figure by figure.
//
//   zorvik_bench [--quick] [--case pairs|broadcast|idle|peer|link-pairs|link-broadcast|link-rtt|
//                                  repeats|versus|large-broadcast]
//                [--seconds N] [--rounds N]
//                [--latency-rate N] [--no-pin] [--workload TEXT]
#include "bench/Cases.h"
#include "bench/Machine.h"
#include "bench/Report.h"
#include "bench/Targets.h"

#include "BenchCommit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#ifndef ZORVIK_BENCH_BUILD_TYPE
#define ZORVIK_BENCH_BUILD_TYPE "unknown"
#endif

namespace {

int Usage(const char* program) {
  std::fprintf(
      stderr,
      "usage: %s [--quick] [--case NAME] [--seconds N] [--rounds N] [--latency-rate N]\n"
      "          [--no-pin] [--workload TEXT]\n"
      "  --quick           a smoke run: a few hundred ms per case, 1000 idle clients\n"
      "  --case NAME       only that case: pairs (a), broadcast (b), idle (c), peer (d),\n"
      "                    link-pairs (e), link-broadcast (f), link-rtt (g), repeats (h),\n"
      "                    versus (i), large-broadcast (j)\n"
      "  --seconds N       measure each throughput and latency figure for N s (up to 8)\n"
      "  --rounds N        rounds of each system per workload in versus (1 to 9; 3, or\n"
      "                    1 with --quick)\n"
      "  --latency-rate N  pace the latency phases of pairs and link-pairs at N msg/s,\n"
      "                    not half the peak\n"
      "  --no-pin          leave the servers and the bench free to run on any CPU\n"
      "  --workload TEXT   in versus, only the workloads whose name holds TEXT, such as\n"
      "                    \"100 pairs, across\" (the round trips still run)\n",
      program);
  return 2;
}

void PrintHeader(bool quick, double seconds, std::uint64_t fileLimit) {
  const bench::TMachine machine = bench::DescribeMachine();
  std::printf("zorvik_bench: the Zorvik relay server under load over 127.0.0.1\n");
  std::printf("  commit %s, build %s, compiler %s\n", ZORVIK_BENCH_COMMIT, ZORVIK_BENCH_BUILD_TYPE,
              __VERSION__);
  std::printf("  machine: %ld CPUs, %s, %s\n", machine.Cpus, machine.CpuModel.c_str(),
              machine.Kernel.c_str());
  std::printf("  run: %s; open-file limit %llu\n",
              quick ? "quick (smoke: figures are rough)"
                    : "full (0.5 s warm-up, then 2 s per throughput and latency figure)",
              static_cast<unsigned long long>(fileLimit));
  std::printf("  cpus: %s\n", bench::Pinning()
                                  ? "server (or forwarder) bound to CPU 0, bench to CPU 1 "
                                    "(two-node cases say how they bind)"
                                  : "not bound (--no-pin, or one CPU)");
  if (seconds > 0) std::printf("  measuring for %.1f s per figure (--seconds)\n", seconds);
  std::printf("  figures against goals are reported, never asserted; \"ours N%%\" is the server's\n"
              "  figure as a share of the bench's trivial forwarder under the same load\n");
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string only;
  double seconds = 0;
  bool pin = true;
  double latencyRate = 0;
  std::size_t rounds = 0;
  std::string workload;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--latency-rate" && i + 1 < argc) {
      latencyRate = std::atof(argv[++i]);
      if (!(latencyRate >= 1000)) return Usage(argv[0]);
    } else if (arg == "--workload" && i + 1 < argc) {
      workload = argv[++i];
    } else if (arg == "--no-pin") {
      pin = false;
    } else if (arg == "--case" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = static_cast<std::size_t>(std::atoi(argv[++i]));
      if (rounds < 1 || rounds > 9) return Usage(argv[0]);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
      if (!(seconds > 0 && seconds <= bench::MaxMeasureSeconds)) return Usage(argv[0]);
    } else {
      return Usage(argv[0]);
    }
  }
  bool known = only.empty();
  for (const bench::TCase& c : bench::AllCases())
    known = known || only == c.Name || only == c.Alias;
  if (!known) return Usage(argv[0]);

  std::signal(SIGPIPE, SIG_IGN);
  // 10,000 idle clients need as many descriptors here, and as many in the
  // server, which inherits this limit.
  const std::uint64_t fileLimit = bench::RaiseOpenFileLimit();
  bench::SetPinning(pin);
  PrintHeader(quick, seconds, fileLimit);
  bench::TOptions options = bench::TOptions::Make(quick);
  if (seconds > 0) {
    options.MeasureNs = static_cast<std::uint64_t>(seconds * 1e9);
    options.LatencyNs = options.MeasureNs;
  }
  options.LatencyRate = latencyRate;
  if (rounds > 0) options.Rounds = rounds;
  options.Workload = workload;
  int failures = 0;
  for (const bench::TCase& c : bench::AllCases()) {
    if (!only.empty() && only != c.Name && only != c.Alias) continue;
    try {
      c.Run(options);
    } catch (const std::exception& error) {
      std::printf("  case %s FAILED: %s\n", c.Name, error.what());
      std::fflush(stdout);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
