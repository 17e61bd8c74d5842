# Build and test entry points; see README.md.
R ?= R
PKG := Norsvik
VERSION := $(shell sed -n 's/^Version: //p' DESCRIPTION)
TARBALL := $(PKG)_$(VERSION).tar.gz
BUILD := $(CURDIR)/build
LIB := $(CURDIR)/.lib

# Jobs for compiling, sized by the cores present.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: test ci demo bench bnlearn deps-r deps-native package check native sanitize valgrind lib install readme clean

# What a change can break, in minutes: R CMD check (with the testthat suite,
# compared with bnlearn), the native tests and the README's examples. The
# slow memory checks (the native tests under the sanitizers, the testthat
# suite under valgrind) are `make sanitize valgrind`, and CI runs them after
# this (`make ci`).
test: bnlearn check native readme
	@echo "make test: all suites passed"

ci: test sanitize valgrind
	@echo "make ci: all suites passed, under the sanitizers and valgrind too"

# R packages for checking (testthat, future); system tools for the native tests and
# valgrind (installed with apt-get when run as root).
deps-r:
	@tools/deps-r.sh
deps-native:
	@tools/deps-native.sh

# The tarball is rebuilt when any package source changes, tracked or not.
SOURCES := $(shell find DESCRIPTION NAMESPACE R src man tests demo inst \
             -type f ! -name '*.o' ! -name '*.so' 2>/dev/null)
$(BUILD)/$(TARBALL): $(SOURCES)
	@mkdir -p $(BUILD)
	cd $(BUILD) && $(R) CMD build --no-build-vignettes $(CURDIR)

package: $(BUILD)/$(TARBALL)

# R CMD check --as-cran without the checks that need the network.
CHECK_ENV := NOT_CRAN=true _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
  _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false _R_CHECK_SYSTEM_CLOCK_=false \
  _R_CHECK_FORCE_SUGGESTS_=false \
  _R_CHECK_RD_VALIDATE_RD2HTML_=false
check: deps-r package
	cd $(BUILD) && $(CHECK_ENV) MAKEFLAGS=-j$(JOBS) $(R) CMD check --as-cran --no-manual $(TARBALL) \
	  || (cat $(PKG).Rcheck/00check.log; exit 1)
	@tools/check-log.sh $(BUILD)/$(PKG).Rcheck/00check.log

# The native tests against the stand-in host: as plain code here, and
# under the address and undefined-behaviour sanitizers in `make sanitize`.
native: deps-native
	cmake -S tests/native -B $(BUILD)/native -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=OFF >/dev/null
	cmake --build $(BUILD)/native -j $(JOBS)
	$(BUILD)/native/native_tests

sanitize: deps-native
	cmake -S tests/native -B $(BUILD)/sanitize -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON >/dev/null
	cmake --build $(BUILD)/sanitize -j $(JOBS)
	$(BUILD)/sanitize/native_tests

# Installs the package for use, into R's default library, as
# R CMD INSTALL . does.
install: package
	MAKEFLAGS=-j$(JOBS) $(R) CMD INSTALL $(BUILD)/$(TARBALL)

# The package installed into .lib, for the suites, the demo and the bench.
lib: package
	@mkdir -p $(LIB)
	MAKEFLAGS=-j$(JOBS) $(R) CMD INSTALL --library=$(LIB) $(BUILD)/$(TARBALL)

valgrind: deps-r deps-native lib
	tools/valgrind.sh $(LIB) $(BUILD)/$(TARBALL)

# Every R chunk of README.md runs, against the package in .lib.
readme: lib bnlearn
	R_LIBS=$(LIB) Rscript tools/run-readme.R README.md

# Kernels are built with R's own compiler flags, against the stand-in host;
# only the floor (a plain sum of the codes) gets -O3 to run at full width.
# (Deferred variables: only the bench targets ask R for them.)
# The R-facing entries (r_*.cpp) need the whole of R, not the stand-in.
RCXX = $(shell $(R) CMD config CXX)
RCXXFLAGS = $(shell $(R) CMD config CXXFLAGS)
RINCLUDE = $(shell Rscript -e 'cat(R.home("include"))')
BENCH := $(BUILD)/bench

$(BENCH)/kernels: src/*.cpp src/*.h inst/include/*.h bench/*.cpp bench/*.h tests/native/standin_host.*
	@mkdir -p $(BENCH)
	$(RCXX) $(RCXXFLAGS) -O3 -c bench/floor.cpp -o $(BENCH)/floor.o
	$(RCXX) $(RCXXFLAGS) -I$(RINCLUDE) -Iinst/include -Isrc -Ibench -Itests/native \
	  $(filter-out src/r_%,$(wildcard src/*.cpp)) tests/native/standin_host.cpp bench/literal.cpp \
	  bench/kernels.cpp $(BENCH)/floor.o -o $@

$(BENCH)/floor.so: bench/floor_columns.c
	@mkdir -p $(BENCH)/floor
	cp bench/floor_columns.c $(BENCH)/floor/
	cd $(BENCH)/floor && PKG_CFLAGS=-O3 $(R) CMD SHLIB -o ../floor.so floor_columns.c

$(BENCH)/plain_dp.so: bench/plain_dp.c
	@mkdir -p $(BENCH)/plain
	cp bench/plain_dp.c $(BENCH)/plain/
	cd $(BENCH)/plain && PKG_CFLAGS=-O3 $(R) CMD SHLIB -o ../plain_dp.so plain_dp.c

# bnlearn, the front end's baseline (tests use it too where it is installed).
bnlearn:
	Rscript tools/install-bnlearn.R

# Every workload against its baselines; writes bench/results.csv and
# bench/scaling.png and fails if a score differs from its baseline.
bench: lib bnlearn $(BENCH)/kernels $(BENCH)/floor.so $(BENCH)/plain_dp.so
	Rscript tools/install-cran.R mlbench lpSolve
	R_LIBS=$(LIB) Rscript bench/run.R $(BENCH)
	R_LIBS=$(LIB) Rscript bench/prove.R $(BENCH)/plain_dp.so
	R_LIBS=$(LIB) Rscript bench/relaxation.R
	R_LIBS=$(LIB) Rscript bench/plot.R

# Installs the package into .lib and runs the demos: the Titanic ranking,
# then insurance learned exactly beside bnlearn's tabu(), plotted to
# build/insurance-network.png.
demo: lib bnlearn
	R_LIBS=$(LIB) Rscript demo/titanic.R
	R_LIBS=$(LIB) NORSVIK_DEMO_PNG=$(BUILD)/insurance-network.png Rscript demo/insurance.R

clean:
	rm -rf $(BUILD) $(LIB)
