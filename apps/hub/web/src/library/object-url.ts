import { useEffect, useState } from "react";

/**
 * A temporary address of a blob for as long as the view that shows it is there: made when the
 * view is shown (or the blob changes) and released when it goes.
 */
export function useObjectUrl(blob: Blob | null | undefined): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!blob) {
      setUrl(null);
      return;
    }
    const made = URL.createObjectURL(blob);
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [blob]);
  return url;
}
