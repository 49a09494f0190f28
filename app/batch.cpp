#include "app/batch.hpp"
