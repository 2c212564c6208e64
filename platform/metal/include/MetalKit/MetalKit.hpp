// The MetalKit stand-in's umbrella header.
#pragma once

#include "MTKView.hpp"
