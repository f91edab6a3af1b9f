// The movie-skip window frame by frame: a decode with CD audio opens four
// frames, a decode without it opens the title's hold only when its movies
// carry no XA sound, and a window that cannot act still runs down.
#include <gtest/gtest.h>

#include <vector>

#include "host/speed/movie_skip.h"

namespace {

TEST(MovieSkip, WindowFrameByFrame) {
    struct Frame {
        uint32_t count;
        bool cdda;
        bool acts;
    };
    const struct {
        const char* name;
        bool no_xa;
        int hold;
        std::vector<Frame> frames;
    } cases[] = {
        {"decode with CD audio",
         false,
         4,
         {{1, true, true}, {1, true, true}, {1, true, true}, {1, true, true}, {1, true, false}}},
        {"decodes keep it open",
         false,
         4,
         {{1, true, true}, {2, true, true}, {3, true, true}, {3, true, true}, {3, true, true}, {3, true, true},
          {3, true, false}}},
        {"no CD audio, XA titles", false, 4, {{1, false, false}, {2, false, false}, {2, true, false}}},
        {"no CD audio, no-XA hold", true, 2, {{1, false, true}, {1, false, true}, {1, false, false}}},
        {"window runs down while it cannot act",
         false,
         4,
         {{1, true, true}, {1, false, false}, {1, false, false}, {1, true, true}, {1, true, false}}},
    };
    for (const auto& c : cases) {
        MovieSkipSettings settings;
        settings.enabled = true;
        settings.no_xa = c.no_xa;
        settings.no_xa_hold = c.hold;
        MovieSkipState state;
        for (size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(movie_skip_step(state, settings, c.frames[i].count, c.frames[i].cdda), c.frames[i].acts)
                << c.name << " frame " << i;
    }
}

}  // namespace
