#include "hub/version.hpp"
