// Boost.JSON's implementation, compiled into the program where no Boost.JSON library exists.
#include <boost/json/src.hpp>
