// pipeline_choices_test.cpp - the pipelines kept for the states chosen lately: whatever the
// order states come in, and however little one differs from another, a kept pipeline is
// exactly the one choosePipeline chooses for the state.
#include "board_helpers.h"

#include "softboard/pipeline.h"

#include <cstring>
#include <random>

using softboard::Loops;
using softboard::Pipeline;
using softboard::State;

namespace {

template <typename T>
bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameTerms(const softboard::CombineTerms& a, const softboard::CombineTerms& b)
{
    return sameBits(a.otherScale, b.otherScale) && sameBits(a.localScale, b.localScale) &&
           sameBits(a.addLocal, b.addLocal) && sameBits(a.addLocalAlpha, b.addLocalAlpha) &&
           a.factorSource == b.factorSource && sameBits(a.factorBase, b.factorBase) &&
           sameBits(a.factorSign, b.factorSign) && sameBits(a.invertBase, b.invertBase) &&
           sameBits(a.invertSign, b.invertSign);
}

bool sameBlend(const softboard::BlendTerm& a, const softboard::BlendTerm& b)
{
    return sameBits(a.base, b.base) && sameBits(a.sign, b.sign) && a.value == b.value;
}

// Every value of the two pipelines, field by field (their padding aside).
bool samePipeline(const Pipeline& a, const Pipeline& b)
{
    return a.loop == b.loop && a.blend == b.blend && sameTerms(a.texRgb, b.texRgb) &&
           sameTerms(a.texAlpha, b.texAlpha) && sameTerms(a.colour, b.colour) && sameTerms(a.alpha, b.alpha) &&
           a.colourLocal == b.colourLocal && a.colourOther == b.colourOther && a.alphaLocal == b.alphaLocal &&
           a.alphaOther == b.alphaOther && sameBits(a.constant, b.constant) && sameBits(a.constant8, b.constant8) &&
           sameBlend(a.blendSource, b.blendSource) && sameBlend(a.blendDestination, b.blendDestination) &&
           a.alphaPasses == b.alphaPasses && a.alphaAlwaysPasses == b.alphaAlwaysPasses &&
           a.needsTexture == b.needsTexture && a.needsLod == b.needsLod && a.minFilter == b.minFilter &&
           a.magFilter == b.magFilter && a.mipmap == b.mipmap && a.fastFromConstant == b.fastFromConstant &&
           sameBits(a.whiteColour, b.whiteColour) && sameBits(a.fullAlpha, b.fullAlpha) &&
           a.fullShortcut == b.fullShortcut && a.fullPasses == b.fullPasses && a.fullPixel == b.fullPixel &&
           a.zeroAlphaKeeps == b.zeroAlphaKeeps;
}

// States a frame may take turns between, and each of them with one value changed (every
// field in turn, the ones no pipeline reads among them), more than are kept.
std::vector<State> someStates()
{
    State console = softboard::defaultState();
    console.colourCombine = {VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_LOCAL, VX_COMBINE_LOCAL_CONSTANT,
                             VX_COMBINE_OTHER_TEXTURE, 0};
    console.alphaCombine = {VX_COMBINE_FUNCTION_SCALE_OTHER, VX_COMBINE_FACTOR_ONE, VX_COMBINE_LOCAL_CONSTANT,
                            VX_COMBINE_OTHER_TEXTURE, 0};
    console.blendRgbSource = VX_BLEND_SRC_ALPHA, console.blendRgbDestination = VX_BLEND_ONE_MINUS_SRC_ALPHA;
    console.minFilter = console.magFilter = VX_FILTER_BILINEAR;
    // A colour that reads otherwise in the other colour format.
    console.constantColour = 0x80c05020;
    console.texSource = {1, 0x3fe000, VX_MIPMAPLEVELMASK_BOTH, 7, 7, 1, VX_TEXFMT_ALPHA_8};
    State scene = softboard::defaultState();
    scene.colourCombine = {VX_COMBINE_FUNCTION_LOCAL, VX_COMBINE_FACTOR_ZERO, VX_COMBINE_LOCAL_ITERATED,
                           VX_COMBINE_OTHER_CONSTANT, 0};
    std::vector<State> states = {softboard::defaultState(), console, scene};
    for (const State& base : {console, scene}) {
        static_assert(sizeof(State) % 4 == 0);
        for (size_t word = 0; word < sizeof(State) / 4; ++word) {
            State changed = base;
            uint32_t value;
            std::memcpy(&value, reinterpret_cast<const char*>(&changed) + 4 * word, 4);
            // A small step keeps most codes valid; the constant colour's top byte too.
            value = value == 0x80c05020 ? 0x80c05021 : value ^ 1;
            std::memcpy(reinterpret_cast<char*>(&changed) + 4 * word, &value, 4);
            states.push_back(changed);
        }
    }
    return states;
}

TEST(PipelineChoices, AKeptPipelineIsTheOneChosenForTheVeryState)
{
    const std::vector<State> states = someStates();
    const Loops loops[] = {Loops::Plain, Loops::Sse2, Loops::Avx2, Loops::Avx512};
    softboard::PipelineChoices kept;
    std::mt19937 random(12);
    for (int draw = 0; draw < 4000; ++draw) {
        // Mostly the three a frame takes turns between, now and then any of the others.
        const size_t which = draw % 5 < 3 ? size_t(draw % 5) : random() % states.size();
        const int32_t format = random() % 4 == 0 ? VX_COLORFORMAT_ABGR : VX_COLORFORMAT_ARGB;
        const Loops set = random() % 3 == 0 ? loops[random() % 4] : Loops::Avx2;
        const Pipeline& got = softboard::choosePipeline(kept, states[which], format, set);
        const Pipeline wanted = softboard::choosePipeline(states[which], format, set);
        ASSERT_TRUE(samePipeline(got, wanted)) << "draw " << draw << ", state " << which << ", format " << format
                                               << ", loops " << softboard::loopsName(set);
    }
}

} // namespace
