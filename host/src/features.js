// Assistant features beyond chat; filled in below.
export function registerFeatures() {
  return {
    start() {},
    stop() {},
    signInPage() {
      return { status: 404, html: '<!doctype html><title>Not found</title><p>Not found.</p>' };
    },
  };
}
