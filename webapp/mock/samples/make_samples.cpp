// Writes the sample Photon-HDF5 files that the simulated replay instrument offers, each drawn
// from a physical model with a fixed seed (the same files on every build):
//   antibunching.h5        a single-photon emitter seen through a 50:50 beam splitter by two
//                          detectors (channels 1 and 2): lifetime 12 ns, 100 k counts/s in all,
//                          5 % Poisson background (so g2(0) ≈ 1 − 0.95² ≈ 0.1), 350 ps jitter.
//   fluorescence-decay.h5  a dye excited by a pulsed laser at 80 MHz (sync on channel 3) with a
//                          3 ns fluorescence decay on channel 1, 100 ps laser and detector
//                          jitter, and Poisson background. The sync channel keeps only the laser
//                          pulse before each detection, as a conditional filter does: all
//                          80 M pulses per second would make the file gigabytes.
// Detector d plays on channel d + 1. Usage: make_samples FOLDER
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kPs = 1e-12;

struct Photon {
  std::int64_t time;  // ps
  std::uint8_t detector;
};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "make_samples: %s failed\n", what);
    std::exit(1);
  }
}

void writeText(hid_t at, const char* name, const std::string& text) {
  const hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, text.size());
  const hid_t space = H5Screate(H5S_SCALAR);
  const hid_t set = H5Dcreate2(at, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  check(set >= 0 && H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()) >= 0, name);
  H5Dclose(set);
  H5Sclose(space);
  H5Tclose(type);
}

void writeScalar(hid_t at, const char* name, double value) {
  const hid_t space = H5Screate(H5S_SCALAR);
  const hid_t set = H5Dcreate2(at, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  check(set >= 0 && H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) >= 0, name);
  H5Dclose(set);
  H5Sclose(space);
}

// A compressed one-dimensional dataset (shuffled bytes compress the slowly growing times well).
void writeList(hid_t at, const char* name, hid_t fileType, hid_t memoryType, const void* data,
               std::size_t n) {
  const hsize_t dims[1] = {n}, chunk[1] = {std::min<hsize_t>(n, 1 << 16)};
  const hid_t space = H5Screate_simple(1, dims, nullptr);
  const hid_t props = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(props, 1, chunk);
  H5Pset_shuffle(props);
  H5Pset_deflate(props, 6);
  const hid_t set = H5Dcreate2(at, name, fileType, space, H5P_DEFAULT, props, H5P_DEFAULT);
  check(set >= 0 && H5Dwrite(set, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) >= 0, name);
  H5Dclose(set);
  H5Pclose(props);
  H5Sclose(space);
}

void writeFile(const std::string& path, std::vector<Photon> photons, double seconds,
               const std::string& description) {
  std::stable_sort(photons.begin(), photons.end(),
                   [](const Photon& a, const Photon& b) { return a.time < b.time; });
  std::vector<std::int64_t> times;
  std::vector<std::uint8_t> detectors;
  for (const Photon& p : photons) {
    times.push_back(p.time);
    detectors.push_back(p.detector);
  }
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  check(file >= 0, path.c_str());
  writeText(file, "description", description);
  writeScalar(file, "acquisition_duration", seconds);
  const hid_t identity = H5Gcreate2(file, "identity", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  writeText(identity, "format_name", "Photon-HDF5");
  writeText(identity, "format_version", "0.5");
  writeText(identity, "software", "Quolvar make_samples");
  H5Gclose(identity);
  const hid_t data = H5Gcreate2(file, "photon_data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  writeList(data, "timestamps", H5T_STD_I64LE, H5T_NATIVE_INT64, times.data(), times.size());
  writeList(data, "detectors", H5T_STD_U8LE, H5T_NATIVE_UINT8, detectors.data(), detectors.size());
  const hid_t specs = H5Gcreate2(data, "timestamps_specs", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  writeScalar(specs, "timestamps_unit", kPs);
  H5Gclose(specs);
  H5Gclose(data);
  check(H5Fclose(file) >= 0, path.c_str());
}

std::int64_t ps(double seconds) { return std::llround(seconds / kPs); }

// Poisson background on `detector` at `rate` per second over `seconds`.
void addBackground(std::vector<Photon>& out, std::mt19937_64& random, std::uint8_t detector, double rate,
                   double seconds) {
  std::exponential_distribution<double> gap(rate);
  for (double t = gap(random); t < seconds; t += gap(random)) out.push_back({ps(t), detector});
}

std::vector<Photon> antibunching(double seconds) {
  std::mt19937_64 random(20261218);
  // A two-level emitter under continuous excitation: each cycle waits for excitation, then for
  // the emission (12 ns lifetime). A few detections per hundred emissions, split 50:50.
  std::exponential_distribution<double> excitation(1 / 100e-9), emission(1 / 12e-9);
  std::normal_distribution<double> jitter(0, 350e-12);
  std::uniform_real_distribution<double> uniform(0, 1);
  const double signal = 95e3, cycle = 100e-9 + 12e-9, efficiency = signal * cycle;
  std::vector<Photon> out;
  for (double t = 0; t < seconds;) {
    t += excitation(random) + emission(random);
    if (uniform(random) < efficiency)
      out.push_back({ps(t + jitter(random)), std::uint8_t(uniform(random) < 0.5)});
  }
  for (std::uint8_t d : {0, 1}) addBackground(out, random, d, 2.5e3, seconds);
  std::erase_if(out, [&](const Photon& p) { return p.time < 0 || p.time >= ps(seconds); });
  return out;
}

std::vector<Photon> fluorescenceDecay(double seconds) {
  std::mt19937_64 random(3141592);
  const double period = 12.5e-9;           // 80 MHz
  const double perPulse = 200e3 * period;  // detections per pulse: 200 k/s, no pile-up
  std::geometric_distribution<std::int64_t> pulsesToNext(perPulse);
  std::exponential_distribution<double> decay(1 / 3e-9);
  std::normal_distribution<double> jitter(0, 100e-12);
  std::vector<Photon> out;
  for (std::int64_t pulse = pulsesToNext(random); pulse * period < seconds; pulse += 1 + pulsesToNext(random))
    out.push_back({ps(pulse * period + decay(random) + jitter(random)), 0});
  addBackground(out, random, 0, 5e3, seconds);
  // The laser pulse before each detection, once.
  std::vector<std::int64_t> syncs;
  for (const Photon& p : out) syncs.push_back(p.time / ps(period) * ps(period));
  std::sort(syncs.begin(), syncs.end());
  syncs.erase(std::unique(syncs.begin(), syncs.end()), syncs.end());
  for (std::int64_t s : syncs) out.push_back({s, 2});
  std::erase_if(out, [&](const Photon& p) { return p.time < 0 || p.time >= ps(seconds); });
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_samples FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  writeFile(folder + "/antibunching.h5", antibunching(5.0), 5.0,
            "Single-photon emitter (12 ns lifetime) through a 50:50 beam splitter on channels 1 and 2; "
            "100 k counts/s with 5 % Poisson background, 350 ps jitter: g2(0) about 0.1.");
  writeFile(folder + "/fluorescence-decay.h5", fluorescenceDecay(1.0), 1.0,
            "Pulsed laser at 80 MHz, sync on channel 3 (the pulse before each detection); 3 ns fluorescence "
            "decay on channel 1 at 200 k counts/s, 100 ps jitter, 5 k/s Poisson background.");
  return 0;
}
