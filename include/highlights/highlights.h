// The highlight separation library: everything in one include.
//
//   highlights::Image diffuse, specular;
//   const highlights::Result result = highlights::Separate(picture, diffuse, specular);
//   if (!result) std::puts(highlights::ErrorMessage(result.error));
#pragma once

#include "highlights/error.h"
#include "highlights/files.h"
#include "highlights/image.h"
#include "highlights/separation.h"
