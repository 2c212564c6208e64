// The QuartzCore stand-in's umbrella header.
#pragma once

#include "CAMetalLayer.hpp"
