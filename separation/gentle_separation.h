// The gentle separation: takes out what is clearly a highlight and leaves
// every other pixel as it is.
//
// A highlight is a smooth bump of light added equally to the three samples
// of a surface whose colour goes on under it. The pass looks for such bumps
// in the pixels' smallest samples at sizes from a few pixels to a few dozen
// (peaks of a difference of Gaussians), strongest first, and fits each one
// against its neighbourhood: the surface from the ring around it, a lobe of
// one shape in the three channels over it. It takes out only lobes that are
// bright against the ring's noise, white, and shaped as a highlight is;
// each taken lobe is subtracted before the fainter ones are fitted. Over
// one material (a ring of one hue and one shade) the pixels' own colours
// say how much of each is specular; elsewhere what is taken out keeps
// within what the pixels show above the surface. Samples clipped at white
// are filled from the surface around them, shaded as it is, where enough of
// it is unclipped; the specular layer holds the rest.
//
// So the borders of two colours, JPEG blocks, textures, glare around a
// light and defocused discs (bumps of other shapes, or of colour) pass
// unchanged, as do pictures without colour.
//
// The output does not depend on the thread count or on the instruction set
// its blurs run with: the candidates are fitted side by side but taken out
// in their one order, and a fit that a lobe taken out before it could have
// changed is made again.
#pragma once

#include <cstdint>
#include <memory>

#include "separation/separation_pass.h"

namespace highlights {

namespace gentle {
struct GentleTuning;
struct GentleState;
}  // namespace gentle

struct GentleResult {
  bool ok = false;              // false only when working memory ran out
  int32_t highlightCount = 0;  // the highlights taken out
};

class GentlePass {
 public:
  // `threads` 0 means DefaultThreadCount(). `set` must be one of
  // SupportedInstructionSets() (its blur kernels); by default the last.
  // The outputs are the same for every thread count and set.
  explicit GentlePass(int threads = 0);
  GentlePass(int threads, InstructionSet set);
  ~GentlePass();
  GentlePass(const GentlePass&) = delete;
  GentlePass& operator=(const GentlePass&) = delete;

  // Allocates the working planes for a width x height picture (their pages
  // are mapped only where highlights are). False when memory runs out.
  bool Prepare(int32_t width, int32_t height);

  // Separates images.input (of the prepared size) into the diffuse and
  // specular rows; the diffuse rows may be the input's own (the row padding
  // is not touched).
  GentleResult Run(const PassImages& images);
  GentleResult Run(const PassImages& images, const gentle::GentleTuning& tuning);

  int threads() const;

 private:
  std::unique_ptr<gentle::GentleState> state_;
};

}  // namespace highlights
