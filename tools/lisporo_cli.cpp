// lisporo-cli: reads lines of text on standard input and prints one line of phonemes for each, or
// with --tags the tagger's word/tag pairs. For trying the engine and checking it against word
// lists:   echo "Hello, world." | build/tools/lisporo-cli [--british] [--tags]
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "lisporo/lisporo.h"

int main(int argc, char** argv) {
  bool british = false, tags = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--british") == 0) {
      british = true;
    } else if (std::strcmp(argv[i], "--tags") == 0) {
      tags = true;
    } else {
      std::fprintf(stderr, "usage: %s [--british] [--tags] < text\n", argv[0]);
      return 2;
    }
  }
  auto g2p = lisporo::G2P::create(british);
  if (!g2p) {
    std::fprintf(stderr, "lisporo-cli: %s\n", g2p.error().c_str());
    return 1;
  }
  std::string line;
  int status = 0;
  while (std::getline(std::cin, line)) {
    auto r = g2p->g2p(line);
    if (!r) {
      std::fprintf(stderr, "lisporo-cli: %s\n", r.error().debug().c_str());
      std::cout << '\n';
      status = 1;
      continue;
    }
    if (!tags) {
      std::cout << r->phonemes << '\n';
      continue;
    }
    std::string out;
    for (const lisporo::MToken& t : r->tokens) {
      if (!out.empty()) out += ' ';
      out += t.text + "/" + t.tag;
    }
    std::cout << out << '\n';
  }
  return status;
}
