// Sets every origin's base score to zero through the engagement page's own interface, then
// reads the scores back: the answer lists the web origins that still have a base score. The
// scores are asked for after the changes on the same interface, so they come after them. The
// browser's own pages keep theirs: those that are open (this one among them) earn it anew.
(async () => {
  const module = await import('chrome://site-engagement/site_engagement_details.mojom-webui.js');
  const provider = module.SiteEngagementDetailsProvider.getRemote();
  const before = await provider.getSiteEngagementDetails();
  for (const entry of before.info) provider.setSiteEngagementBaseScoreForUrl(entry.origin, 0);
  const after = await provider.getSiteEngagementDetails();
  const web = (entry) => /^https?:/.test(String(entry.origin));
  return after.info.filter((entry) => web(entry) && entry.baseScore > 0)
      .map((entry) => String(entry.origin));
})()
