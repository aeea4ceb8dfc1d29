// Boost.URL's implementation, compiled into the program where no Boost.URL library exists.
#include <boost/url/src.hpp>
