/* The shared library's own translation unit: everything it exports comes from
 * the ve_ffi static library, taken whole. */
