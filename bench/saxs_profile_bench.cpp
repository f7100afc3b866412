// Time of the Debye profile (reciprocal space, lookup tables) of globules of
// 1, 5 and 20 thousand atoms at protein atom density, on one thread and on
// all (OMP_NUM_THREADS as given, else every core), the speed-up, and the
// growth with size (the exponent of one-thread time against atom count).
//
// usage: saxs_profile_bench [ns]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "density/saxs/saxs.h"
#include "objects/registry.h"
#include "runtime/geometry.h"
#include "runtime/stripes.h"
#include "startup/startup.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A data set of one carbon-like slot over n atoms, s = 0..0.5 in ns points.
void set_up(kvl::saxsdata &sd, int n, int ns, double diameter) {
  sd.ns = sd.maxns = ns;
  sd.s_min = 0.0;
  sd.s_max = sd.s_hi = 0.5;
  sd.s_low = 0.0;
  sd.nr = static_cast<int>(diameter / sd.dr) + 10;
  sd.nlookup = 500;
  for (auto *a : {&sd.s, &sd.intensity, &sd.w_s}) kvl::resize_1d(*a, 1, ns, false, "bench", "s");
  for (int i = 1; i <= ns; ++i) sd.s(i) = 0.5 * (i - 1) / (ns - 1);
  kvl::resize_2d(sd.formfactor, 1, ns, 1, 2, false, "bench", "formfactor");
  for (int i = 1; i <= ns; ++i) sd.formfactor(i, 1) = 6.0 * std::exp(-0.1 * sd.s(i) * sd.s(i));
  const int64_t nlook = static_cast<int64_t>(sd.nr * sd.s_max * sd.dr * 500.0) + 1;
  kvl::resize_1d(sd.sinc_lookup, 1, nlook, false, "bench", "sinc");
  kvl::resize_1d(sd.cos_lookup, 1, nlook, false, "bench", "cos");
  for (int64_t k = 1; k <= nlook; ++k) {
    sd.sinc_lookup(k) = kvl::sinc((k - 1) * 0.002);
    sd.cos_lookup(k) = std::cos((k - 1) * 0.002);
  }
  kvl::resize_1d(sd.atmindx, 1, n, false, "bench", "atmindx");
  for (int a = 1; a <= n; ++a) sd.atmindx(a) = 1;
}

}  // namespace

int main(int argc, char **argv) {
  const int ns = argc > 1 ? std::atoi(argv[1]) : 51;
  kvl::set_initialised(true);
  kvl::reset_registries();
  const std::string all = std::to_string(kvl::stripe_threads());
  std::printf("%8s %12s %14s %12s %9s %10s\n", "atoms", "1 thread s", "ns per pair", (all + " threads s").c_str(),
              "speed-up", "growth");
  double last_t = 0.0, last_n = 0.0;
  for (int n : {1000, 5000, 20000}) {
    const double radius = std::cbrt(3.0 * n / (4.0 * M_PI * 0.05));  // 0.05 atoms per cubic A
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-radius, radius);
    std::vector<double> x, y, z;
    while (static_cast<int>(x.size()) < n) {
      const double p[3] = {u(rng), u(rng), u(rng)};
      if (p[0] * p[0] + p[1] * p[1] + p[2] * p[2] > radius * radius) continue;
      x.push_back(p[0]), y.push_back(p[1]), z.push_back(p[2]);
    }
    auto sd = kvl::new_saxsdata();
    set_up(*sd, n, ns, 2.0 * radius + 2.0);
    std::vector<int> atoms(static_cast<size_t>(n));
    std::iota(atoms.begin(), atoms.end(), 1);
    auto timed = [&](const char *threads) {
      setenv("OMP_NUM_THREADS", threads, 1);
      const auto t0 = std::chrono::steady_clock::now();
      const int st = kvl::saxs_computeis(*sd, {x, y, z}, atoms);
      const double t = seconds_since(t0);
      return st == 0 ? t : -1.0;
    };
    const double t = timed("1"), tall = timed(all.c_str());
    if (t < 0 || tall < 0) return 1;
    const double pairs = 0.5 * n * (n - 1.0);
    char growth[32] = "-";
    if (last_n > 0) std::snprintf(growth, sizeof growth, "%.2f", std::log(t / last_t) / std::log(n / last_n));
    std::printf("%8d %12.3f %14.3f %12.3f %9.2f %10s\n", n, t, 1e9 * t / pairs, tall, t / tall, growth);
    last_t = t;
    last_n = n;
  }
  return 0;
}
