// Helpers shared by the engine's tests: signals, the numpy reference, scratch directories.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace corvane::testing {

// The directory comes from the WENDRO_FIXTURES_DIR macro, so the build must define it as a string
// literal.
inline const std::filesystem::path kFixtures =
    std::filesystem::path(WENDRO_FIXTURES_DIR) / "parakeet";

// Sample i is amplitude * sin(2 * pi * hz * i / rate), so the phase starts at zero. The arithmetic
// stays in double and narrows to float once per sample. At the default rate, 4000 Hz repeats every
// 4 samples.
inline std::vector<float> sine(double hz, double amplitude, size_t n, double rate = 16000) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return x;
}

// The seed alone decides the sequence, so a test gets the same samples on each run with the same
// standard library.
inline std::vector<float> noise(size_t n, unsigned seed, float amplitude = 0.5f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  std::vector<float> x(n);
  for (float& v : x) v = u(rng);
  return x;
}

// A fresh directory under the test's temporary area, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp overwrites the six X characters in place, so the template needs a writable buffer of
    // its own.
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Result of the numpy float64 reference front end (tools/logmel_reference.py).
struct Reference {
  size_t rows = 0, cols = 0;
  std::vector<double> values;  // row-major
  double at(size_t r, size_t c) const { return values[r * cols + c]; }
};

// Samples and values travel through files in a ScratchDir, while the shape comes back on the
// script's standard output. The directory goes away on return, so the values are loaded before
// that.
inline Reference run_reference(const std::string& mode, const std::vector<float>& samples) {
  ScratchDir dir;
  const auto in = dir.path() / "in.f32", out = dir.path() / "out.f64";
  {
    // The inner block closes the stream, which flushes the samples before the script opens the
    // file.
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  const std::string cmd = std::string("\"") + WENDRO_PYTHON + "\" \"" + WENDRO_SOURCE_DIR +
                          "/tools/logmel_reference.py\" " + mode + " \"" + in.string() + "\" \"" +
                          out.string() + "\"";
  Reference ref;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << cmd;
    return ref;
  }
  if (std::fscanf(p, "%zu %zu", &ref.rows, &ref.cols) != 2)
    ADD_FAILURE() << "no shape from " << cmd;
  // pclose waits for the script to exit, so the output file is read only after the script has
  // finished.
  EXPECT_EQ(pclose(p), 0) << cmd;
  ref.values.resize(ref.rows * ref.cols);
  std::ifstream f(out, std::ios::binary);
  f.read(reinterpret_cast<char*>(ref.values.data()),
         static_cast<std::streamsize>(ref.values.size() * sizeof(double)));
  return ref;
}

}  // namespace corvane::testing
