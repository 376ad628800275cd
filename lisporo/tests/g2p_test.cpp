#include <gtest/gtest.h>

#include "lisporo/lisporo.h"

TEST(G2P, EmptyTextGivesNoTokens) {
  auto g2p = lisporo::G2P::create(false);
  ASSERT_TRUE(g2p.ok());
  auto r = g2p->g2p("   ");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->phonemes, "");
  EXPECT_TRUE(r->tokens.empty());
}
