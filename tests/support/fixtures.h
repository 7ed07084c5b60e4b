// Expected texts and test data, shared by the suites of every platform.
#pragma once

#include <random>
#include <string>

// The banner and header the program prints before each file's dump.
inline std::string header(const std::string &name) {
  return "==============================================================================\n"
         "Nibrox v1.0 (16/09/2003)                               (c) 2003 Equipo Nibrox.\n"
         "==============================================================================\n"
         "\n"
         "El archivo visualizado es: " +
         name + "\n\n";
}

// n bytes from a generator seeded with seed: the same bytes on every run.
inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto &c : s) {
    c = static_cast<char>(rng());
  }
  return s;
}
